// A small modal dialog drawn over the page: a title, its content and the buttons. Enter in a
// field or on the default button confirms, Escape cancels (only the dialog on top, when one
// opens over another); a field given autoFocus takes the focus, else the default button does.
// Tab stays inside the dialog, and the focus goes back to where it was once the dialog closes.
import { useEffect, useId, useRef, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import { Button } from "./Button";
import { cx } from "./classNames";

export type DialogProps = {
  title: string;
  confirmLabel: string;
  /** The cancelling button's text; null for a dialog with the one button (a message). */
  cancelLabel?: string | null;
  onConfirm(): void;
  onCancel(): void;
  /** "alertdialog" for a message or a question the page waits for. */
  role?: "dialog" | "alertdialog";
  className?: string;
  children: ReactNode;
};

// The open dialogs, the last opened on top: Escape belongs to the top one only.
const openDialogs: string[] = [];

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex='-1'])";

export function Dialog({ title, confirmLabel, cancelLabel = "Cancel", onConfirm, onCancel, role = "dialog", className, children }: DialogProps) {
  const dialogId = useId();
  const formRef = useRef<HTMLFormElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef(onCancel);
  cancelRef.current = onCancel;

  useEffect(() => {
    openDialogs.push(dialogId);
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // A field with autoFocus has the focus already; otherwise the default button takes it.
    if (!formRef.current?.contains(document.activeElement)) confirmRef.current?.focus();
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || openDialogs[openDialogs.length - 1] !== dialogId) return;
      event.preventDefault();
      event.stopPropagation();
      cancelRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      openDialogs.splice(openDialogs.indexOf(dialogId), 1);
      const focusLost = document.activeElement === null || document.activeElement === document.body;
      if (before?.isConnected && (focusLost || formRef.current?.contains(document.activeElement))) before.focus();
    };
  }, [dialogId]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    event.stopPropagation();
    onConfirm();
  };

  // Tab from the last control goes to the first, Shift+Tab from the first to the last.
  const keepFocusInside = (event: KeyboardEvent<HTMLFormElement>) => {
    if (event.key !== "Tab" || !formRef.current) return;
    const controls = [...formRef.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (controls.length === 0) return;
    const [first, last] = [controls[0], controls[controls.length - 1]];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const titleId = `${dialogId}-title`;
  return (
    <div className={cx("fixed inset-0 z-[60] flex items-center justify-center bg-black/30", className)} data-dialog={title}>
      <form
        ref={formRef}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        className="w-[360px] border border-gray-200 bg-white shadow-2xl"
        onSubmit={submit}
        onKeyDown={keepFocusInside}
      >
        <div id={titleId} className="border-b border-gray-200 px-4 py-3 text-sm font-black tracking-wider text-gray-800 uppercase">
          {title}
        </div>
        <div className="flex flex-col gap-3 p-4">{children}</div>
        <div className="flex justify-end gap-2 border-t border-gray-200 bg-gray-50 px-4 py-3">
          {cancelLabel !== null && (
            <Button variant="secondary" size="sm" onClick={onCancel}>
              {cancelLabel}
            </Button>
          )}
          <Button ref={confirmRef} size="sm" type="submit" className="min-w-16">
            {confirmLabel}
          </Button>
        </div>
      </form>
    </div>
  );
}
