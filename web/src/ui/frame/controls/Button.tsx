// The shared button. Its look comes from its variant and size; a busy button (isLoading)
// shows a spinner and is disabled, so a second press cannot start the same work twice.
import type { ComponentPropsWithRef } from "react";
import { cx } from "./classNames";

export type ButtonVariant = "primary" | "secondary" | "danger" | "ghost" | "outline";
export type ButtonSize = "sm" | "md" | "lg";

export type ButtonProps = Omit<ComponentPropsWithRef<"button">, "type"> & {
  variant?: ButtonVariant;
  size?: ButtonSize;
  fullWidth?: boolean;
  isLoading?: boolean;
  type?: "button" | "submit" | "reset";
};

const variants: readonly string[] = ["primary", "secondary", "danger", "ghost", "outline"];
const sizes: readonly string[] = ["sm", "md", "lg"];

export function Button({
  variant,
  size,
  fullWidth = false,
  isLoading = false,
  disabled,
  type = "button",
  className,
  children,
  ...rest
}: ButtonProps) {
  // Values from untyped callers that name no known variant or size fall back to the defaults.
  const shownVariant = variant !== undefined && variants.includes(variant) ? variant : "primary";
  const shownSize = size !== undefined && sizes.includes(size) ? size : "md";
  return (
    <button
      {...rest}
      type={type}
      disabled={Boolean(disabled) || isLoading}
      aria-busy={isLoading || undefined}
      className={cx(
        "hv-btn",
        `hv-btn-${shownVariant}`,
        `hv-btn-${shownSize}`,
        fullWidth && "hv-btn-full",
        className,
      )}
    >
      {isLoading && <span className="hv-spinner" data-spinner="" aria-hidden="true" />}
      {children}
    </button>
  );
}
