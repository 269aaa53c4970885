// A labelled text input with an optional hint or error message below it. The label, the
// hint and the message are tied to the input by its id, which is generated when none is given.
import { useState, type ComponentPropsWithRef, type ReactNode } from "react";
import { cx } from "./classNames";

export type TextFieldProps = ComponentPropsWithRef<"input"> & {
  label?: ReactNode;
  /** A text is shown as the message; any other true value only colours the field. */
  error?: ReactNode;
  helperText?: ReactNode;
  fullWidth?: boolean;
  containerClassName?: string;
};

/** "textfield-" and up to 9 random characters from 0-9 and a-z. */
export function generateFieldId(): string {
  return `textfield-${Math.random().toString(36).slice(2, 11)}`;
}

export function TextField({
  label,
  error,
  helperText,
  fullWidth = false,
  containerClassName,
  disabled = false,
  id,
  type = "text",
  className,
  ...rest
}: TextFieldProps) {
  // Drawn once per field and kept, so the input keeps the same id while the user types.
  const [generatedId] = useState(generateFieldId);
  const fieldId = id ?? generatedId;
  const hasError = Boolean(error);
  const errorText = typeof error === "string" && error !== "" ? error : undefined;
  const showHelper = !hasError && helperText !== undefined && helperText !== null && helperText !== "";
  const describedBy = errorText ? `${fieldId}-error` : showHelper ? `${fieldId}-helper` : undefined;

  return (
    <div className={cx("hv-field", fullWidth && "hv-field-full", containerClassName)}>
      {label !== undefined && label !== null && label !== "" && (
        <label htmlFor={fieldId} className="hv-field-label">
          {label}
        </label>
      )}
      <input
        aria-describedby={describedBy}
        {...rest}
        id={fieldId}
        type={type}
        disabled={disabled}
        aria-invalid={hasError || undefined}
        className={cx("hv-input", hasError && "hv-input-error", className)}
      />
      {showHelper && (
        <p id={`${fieldId}-helper`} className="hv-field-helper">
          {helperText}
        </p>
      )}
      {errorText && (
        <p id={`${fieldId}-error`} className="hv-field-error">
          {errorText}
        </p>
      )}
    </div>
  );
}
