// A small modal dialog drawn over the page: a title, its content and the buttons. Escape
// cancels; the first field takes the focus.
import { useEffect, type FormEvent, type ReactNode } from "react";
import { Button } from "./Button";

export type DialogProps = {
  title: string;
  confirmLabel: string;
  onConfirm(): void;
  onCancel(): void;
  children: ReactNode;
};

export function Dialog({ title, confirmLabel, onConfirm, onCancel, children }: DialogProps) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onCancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCancel]);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    event.stopPropagation();
    onConfirm();
  };

  return (
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/30" data-dialog={title}>
      <form
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="w-[360px] border border-gray-200 bg-white shadow-2xl"
        onSubmit={submit}
      >
        <div className="border-b border-gray-200 px-4 py-3 text-sm font-black tracking-wider text-gray-800 uppercase">
          {title}
        </div>
        <div className="flex flex-col gap-3 p-4">{children}</div>
        <div className="flex justify-end gap-2 border-t border-gray-200 bg-gray-50 px-4 py-3">
          <Button variant="secondary" size="sm" onClick={onCancel}>
            Cancel
          </Button>
          <Button size="sm" type="submit">
            {confirmLabel}
          </Button>
        </div>
      </form>
    </div>
  );
}
