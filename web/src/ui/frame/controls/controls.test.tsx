// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Button, type ButtonSize, type ButtonVariant } from "./Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "./Card";
import { TextField } from "./TextField";

afterEach(cleanup);

describe("Button", () => {
  it("while loading shows a spinner and ignores presses, even when not disabled", () => {
    const onClick = vi.fn();
    render(
      <Button isLoading disabled={false} onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(button.querySelector("[data-spinner]")).not.toBeNull();
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it("when idle has no spinner and reports presses", () => {
    const onClick = vi.fn();
    render(<Button onClick={onClick}>Save</Button>);
    const button = screen.getByRole("button", { name: "Save" });
    expect(button.querySelector("[data-spinner]")).toBeNull();
    fireEvent.click(button);
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it.each([
    [undefined, undefined, "hv-btn-primary", "hv-btn-md"],
    ["danger", "lg", "hv-btn-danger", "hv-btn-lg"],
    ["ghost", "sm", "hv-btn-ghost", "hv-btn-sm"],
    ["fancy", "huge", "hv-btn-primary", "hv-btn-md"],
  ])("variant %s and size %s are drawn as %s %s", (variant, size, variantClass, sizeClass) => {
    render(
      <Button variant={variant as ButtonVariant} size={size as ButtonSize}>
        Go
      </Button>,
    );
    const classes = screen.getByRole("button").className.split(" ");
    expect(classes).toContain(variantClass);
    expect(classes).toContain(sizeClass);
  });

  it("does not submit its form unless asked to", () => {
    const onSubmit = vi.fn((event: { preventDefault(): void }) => event.preventDefault());
    render(
      <form onSubmit={onSubmit}>
        <Button>Plain</Button>
        <Button type="submit">Send</Button>
      </form>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Plain" }));
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });

  it("passes attributes, the caller's class (last) and its ref to the button element", () => {
    const ref = createRef<HTMLButtonElement>();
    render(
      <Button ref={ref} name="save" title="Save it" className="text-red-600">
        Save
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Save" });
    expect(ref.current).toBe(button);
    expect(button.getAttribute("name")).toBe("save");
    expect(button.getAttribute("title")).toBe("Save it");
    expect(button.className.split(" ").at(-1)).toBe("text-red-600");
  });
});

describe("TextField", () => {
  it("ties its label to the input through a generated id that stays while the user types", () => {
    const onChange = vi.fn();
    const { rerender } = render(<TextField label="Vehicle No" value="" onChange={onChange} />);
    const input = screen.getByLabelText("Vehicle No") as HTMLInputElement;
    expect(input.id).toMatch(/^textfield-[0-9a-z]{1,9}$/);
    expect(input.type).toBe("text");

    fireEvent.change(input, { target: { value: "MH12" } });
    expect(onChange).toHaveBeenCalledTimes(1);

    rerender(<TextField label="Vehicle No" value="MH12" onChange={onChange} />);
    expect(screen.getByLabelText("Vehicle No")).toBe(input);
    expect(input.id).toMatch(/^textfield-/);
    expect(document.getElementById(input.id)).toBe(input);
  });

  it("gives two fields different ids and keeps an id given by the caller", () => {
    render(
      <>
        <TextField label="One" />
        <TextField label="Two" />
        <TextField label="Three" id="lrNo" />
      </>,
    );
    expect(screen.getByLabelText("One").id).not.toBe(screen.getByLabelText("Two").id);
    expect(screen.getByLabelText("Three").id).toBe("lrNo");
  });

  it.each([
    ["no error", undefined, "Digits only", "-helper", false],
    ["a text error", "Required", "Digits only", "-error", true],
    ["a true error", true, "Digits only", null, true],
  ])("with %s shows the right text below the input", (_, error, helperText, suffix, invalid) => {
    render(<TextField id="f" label="Phone" error={error} helperText={helperText} />);
    const input = screen.getByLabelText("Phone");
    expect(input.getAttribute("aria-invalid")).toBe(invalid ? "true" : null);
    expect(screen.queryByText("Digits only") !== null).toBe(suffix === "-helper");
    expect(screen.queryByText("Required") !== null).toBe(suffix === "-error");
    if (suffix) {
      expect(document.getElementById(`f${suffix}`)).not.toBeNull();
      expect(input.getAttribute("aria-describedby")).toBe(`f${suffix}`);
    } else {
      expect(input.getAttribute("aria-describedby")).toBeNull();
    }
  });

  it("passes attributes, styling and its ref to the input, and container styling to the container", () => {
    const ref = createRef<HTMLInputElement>();
    const { container } = render(
      <TextField
        ref={ref}
        label="Password"
        type="password"
        name="pwd"
        placeholder="secret"
        disabled
        className="font-mono"
        containerClassName="mt-2"
        fullWidth
      />,
    );
    const input = screen.getByLabelText("Password") as HTMLInputElement;
    expect(ref.current).toBe(input);
    expect(input.type).toBe("password");
    expect(input.name).toBe("pwd");
    expect(input.placeholder).toBe("secret");
    expect(input.disabled).toBe(true);
    expect(input.className.split(" ").at(-1)).toBe("font-mono");
    expect((container.firstElementChild as HTMLElement).className).toBe("hv-field hv-field-full mt-2");
  });
});

describe("Card family", () => {
  it("draws a panel with a level-3 title and passes styling, attributes and refs on", () => {
    const ref = createRef<HTMLDivElement>();
    render(
      <Card ref={ref} className="shadow-lg" data-testid="card">
        <CardHeader>
          <CardTitle>Fleet</CardTitle>
          <CardDescription>All vehicles</CardDescription>
        </CardHeader>
        <CardContent>Body</CardContent>
      </Card>,
    );
    const card = screen.getByTestId("card");
    expect(ref.current).toBe(card);
    expect(card.className).toBe("hv-card shadow-lg");
    expect(screen.getByRole("heading", { level: 3, name: "Fleet" })).toBeTruthy();
    expect(screen.getByText("All vehicles").tagName).toBe("P");
  });
});
