// @vitest-environment jsdom
// The application's message box, driven by the keyboard as a clerk does.
import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Dialog } from "./controls/Dialog";
import { askToConfirm, MessageHost, messageQueue, showMessage } from "./messageBox";

afterEach(() => {
  while (messageQueue.current()) messageQueue.answer(false);
  cleanup();
});

const box = () => screen.getByRole("alertdialog");

describe("message box", () => {
  it("is titled by the application, has the focus on OK, and Enter closes it", async () => {
    const user = userEvent.setup();
    render(
      <>
        <input aria-label="Vehicle Number" />
        <MessageHost />
      </>,
    );
    screen.getByLabelText("Vehicle Number").focus();
    let closed = false;
    await act(async () => {
      void showMessage("Vehicle Number is required").then(() => (closed = true));
    });
    expect(box().getAttribute("aria-modal")).toBe("true");
    expect(screen.getByRole("alertdialog", { name: "Haulvane" }).textContent).toContain("Vehicle Number is required");
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "OK" }));

    await user.keyboard("{Enter}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(closed).toBe(true);
    // The focus goes back to the field the clerk was in.
    expect(document.activeElement).toBe(screen.getByLabelText("Vehicle Number"));
  });

  it.each([
    ["{Enter}", true],
    ["{Escape}", false],
  ])("a question answered with %s gives %s", async (keys, answer) => {
    const user = userEvent.setup();
    render(<MessageHost />);
    let answered: boolean | undefined;
    await act(async () => {
      void askToConfirm("Cancel this LR?").then((value) => (answered = value));
    });
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "OK" }));
    await user.keyboard(keys);
    await act(async () => {});
    expect(answered).toBe(answer);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("shows messages one after another, each taking the focus", async () => {
    const user = userEvent.setup();
    render(<MessageHost />);
    await act(async () => {
      void showMessage("first");
      void showMessage("second");
    });
    expect(box().textContent).toContain("first");
    await user.keyboard("{Enter}");
    expect(box().textContent).toContain("second");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "OK" }));
    await user.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("over a page's dialog, Escape closes the message only, and Tab stays inside it", async () => {
    const user = userEvent.setup();
    function Page() {
      const [open, setOpen] = useState(true);
      return open ? (
        <Dialog title="Mark Delivered" confirmLabel="Delivered" onConfirm={() => undefined} onCancel={() => setOpen(false)}>
          <input aria-label="Delivery Date" autoFocus />
        </Dialog>
      ) : null;
    }
    render(
      <>
        <Page />
        <MessageHost />
      </>,
    );
    expect(document.activeElement).toBe(screen.getByLabelText("Delivery Date"));
    await act(async () => {
      void showMessage("Delivery Date: Not a valid date");
    });
    const ok = screen.getByRole("button", { name: "OK" });
    expect(document.activeElement).toBe(ok);
    await user.tab();
    expect(document.activeElement).toBe(ok);

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Mark Delivered" })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByLabelText("Delivery Date"));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
