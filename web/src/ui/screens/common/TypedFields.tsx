// The number and date fields of every form. A field keeps the text as typed and hands the page
// the value only when the text reads as one (book/common's readNumber and readDay): "12,500.50"
// gives 12500.5, "31022027" gives 31/02/2027 refused. Text that does not read is never turned
// into 0 or another day: the field keeps it, shows why it is refused once the clerk leaves the
// field, and the form's save, asking its `FieldChecks`, refuses naming the field and puts the
// focus in it. So what is saved is always what the field shows.
import { createContext, useContext, useEffect, useId, useRef, useState, type ComponentPropsWithRef, type ReactNode } from "react";
import { dayFieldText, readDay, readNumber, todayAsLrDate, type NumberRules, type TypedValue } from "../../../book/common";
import { Dialog } from "../../frame/controls/Dialog";
import { TextField, type TextFieldProps } from "../../frame/controls/TextField";
import { showMessage } from "../../frame/messageBox";
import { cx } from "../../frame/controls/classNames";

type Check = { label: string; problem: string | undefined; element(): HTMLElement | null; reveal(): void };

/** The number and date fields of one form, which its save asks before writing anything. */
export class FieldChecks {
  private readonly checks = new Map<string, Check>();

  set(id: string, check: Check): void {
    this.checks.set(id, check);
  }

  delete(id: string): void {
    this.checks.delete(id);
  }

  /**
   * The message refusing the save when a field holds text that does not read, naming the first
   * such field on the page ("Credit Days: Not a number ..."); undefined when every field reads.
   * Every refused field shows its reason, and the first takes the focus.
   */
  refusal(): string | undefined {
    const refused = [...this.checks.values()].filter((check) => check.problem !== undefined);
    if (refused.length === 0) return undefined;
    refused.sort((a, b) => {
      const [first, second] = [a.element(), b.element()];
      if (!first || !second) return 0;
      return first.compareDocumentPosition(second) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
    });
    for (const check of refused) check.reveal();
    refused[0].element()?.focus();
    return `${refused[0].label}: ${refused[0].problem}`;
  }
}

/** A form's field checks, made once for the form's life. */
export function useFieldChecks(): FieldChecks {
  return useState(() => new FieldChecks())[0];
}

const FieldChecksContext = createContext<FieldChecks | undefined>(undefined);

/** The fields drawn inside report to `checks`. */
export function FieldCheckScope({ checks, children }: { checks: FieldChecks; children: ReactNode }) {
  return <FieldChecksContext value={checks}>{children}</FieldChecksContext>;
}

/** A held value as a figure (numbers stored as text read the same); null for none. */
function heldFigure(value: unknown): unknown {
  if (value === undefined || value === null || value === "") return null;
  if (typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value))) return Number(value);
  return value;
}

const sameValue = (a: unknown, b: unknown) => Object.is(heldFigure(a), heldFigure(b));

type TypedTextOptions<T> = {
  label: string;
  value: unknown;
  read(text: string): TypedValue<T>;
  show(value: unknown): string;
  onChange(value: T | null): void;
  /** Once the field is left, text that reads is shown in its own form ("01032027" as "01/03/2027"). */
  tidyOnLeave?: boolean;
};

/**
 * The text of a typed field and its state: the text shown, the reason it is refused (once the
 * field was left, or a save asked), and the handlers of the input.
 */
function useTypedText<T>({ label, value, read, show, onChange, tidyOnLeave = false }: TypedTextOptions<T>) {
  const checks = useContext(FieldChecksContext);
  const id = useId();
  const inputRef = useRef<HTMLInputElement>(null);
  // The text as typed, with the value the page held when it was typed: a value the page sets
  // from elsewhere (a record loaded, a new record) is shown in its own form instead.
  const [typed, setTyped] = useState(() => ({ text: show(value), held: value }));
  const [left, setLeft] = useState(false);
  const fromElsewhere = !sameValue(typed.held, value);
  useEffect(() => {
    if (fromElsewhere) {
      setTyped({ text: show(value), held: value });
      setLeft(false);
    }
  }, [fromElsewhere, show, value]);

  const text = fromElsewhere ? show(value) : typed.text;
  const result = read(text);
  const problem = result.ok ? undefined : result.problem;

  useEffect(() => {
    if (!checks) return;
    checks.set(id, { label, problem, element: () => inputRef.current, reveal: () => setLeft(true) });
    return () => checks.delete(id);
  }, [checks, id, label, problem]);

  return {
    ref: inputRef,
    text,
    problem,
    shownProblem: left ? problem : undefined,
    change(next: string) {
      const reading = read(next);
      if (reading.ok) {
        setTyped({ text: next, held: reading.value });
        onChange(reading.value);
      } else {
        setTyped({ text: next, held: value });
      }
    },
    leave() {
      setLeft(true);
      if (tidyOnLeave && result.ok) setTyped({ text: show(result.value), held: result.value });
    },
  };
}

type FieldProps = Omit<TextFieldProps, "value" | "onChange" | "type" | "label" | "error"> & {
  /** The field's caption; names it in the save's message too. */
  label: string;
  /** A note under the field (an expiry, say) shown while the text reads. */
  note?: ReactNode;
  /** Shown as an error under the field while the text reads (an expired date, say). */
  error?: string;
  /** The caption is drawn by the page: the label only names the input. */
  captionHidden?: boolean;
};

/**
 * What a number field and a date field pass their text field alike: the text as typed, the
 * refusal shown (or the page's own error), the note while the text reads, and the field told
 * of each change and of leaving it.
 */
function typedTextProps(field: ReturnType<typeof useTypedText>, error: TextFieldProps["error"], note: TextFieldProps["helperText"], onBlur: TextFieldProps["onBlur"]) {
  return {
    value: field.text,
    error: field.shownProblem ?? (field.problem === undefined ? error : undefined),
    helperText: field.problem === undefined ? note : undefined,
    "data-typed-problem": field.problem,
    onChange: (event: { target: { value: string } }) => field.change(event.target.value),
    onBlur: (event: Parameters<NonNullable<TextFieldProps["onBlur"]>>[0]) => {
      field.leave();
      onBlur?.(event);
    },
  };
}

export type NumberFieldProps = FieldProps & {
  /** The held figure: a number, null (or undefined, empty text) for none. */
  value: unknown;
  rules?: NumberRules;
  /** Shows a held 0 as an empty field (for figures a new record starts at 0). */
  zeroAsEmpty?: boolean;
  onChange(value: number | null): void;
};

const plainNumber = (zeroAsEmpty: boolean) => (value: unknown) =>
  value === null || value === undefined || (zeroAsEmpty && (value === 0 || value === "0")) ? "" : String(value);

const numberReaders = new Map<string, (text: string) => TypedValue<number>>();
function numberReader(rules: NumberRules = {}) {
  const key = `${rules.decimals ?? 2}-${rules.negative === true}`;
  let reader = numberReaders.get(key);
  if (!reader) {
    reader = (text: string) => readNumber(text, rules);
    numberReaders.set(key, reader);
  }
  return reader;
}
const showPlain = plainNumber(false);
const showPlainNoZero = plainNumber(true);

/** A figure typed in Indian grouping or plain; text that does not read is refused at the field. */
export function NumberField({ label, value, rules, zeroAsEmpty = false, onChange, note, error, onBlur, captionHidden, ...rest }: NumberFieldProps) {
  const field = useTypedText({ label, value, read: numberReader(rules), show: zeroAsEmpty ? showPlainNoZero : showPlain, onChange });
  return (
    <TextField
      fullWidth
      // The figure is chosen whole when the field is entered, so a key typed replaces it.
      onFocus={(event) => event.target.select()}
      {...rest}
      ref={field.ref}
      {...(captionHidden ? { "aria-label": label } : { label })}
      type="text"
      inputMode={(rules?.decimals ?? 2) === 0 ? "numeric" : "decimal"}
      autoComplete="off"
      {...typedTextProps(field, error, note, onBlur)}
    />
  );
}

/** A number typed into a table's cell: the bare input, with the reason it is refused under it. */
export function NumberCell({
  label,
  value,
  rules,
  onChange,
  className,
  ...rest
}: Omit<ComponentPropsWithRef<"input">, "value" | "onChange" | "type"> & {
  label: string;
  value: unknown;
  rules?: NumberRules;
  onChange(value: number | null): void;
}) {
  const field = useTypedText({ label, value, read: numberReader(rules), show: showPlainNoZero, onChange });
  const errorId = `${useId()}-error`;
  return (
    <>
      <input
        {...rest}
        ref={field.ref}
        aria-label={label}
        type="text"
        inputMode="decimal"
        autoComplete="off"
        aria-invalid={field.shownProblem !== undefined || undefined}
        aria-describedby={field.shownProblem !== undefined ? errorId : undefined}
        className={cx(className, field.shownProblem !== undefined && "bg-red-50 text-red-700")}
        value={field.text}
        data-typed-problem={field.problem}
        onChange={(event) => field.change(event.target.value)}
        onBlur={() => field.leave()}
      />
      {field.shownProblem !== undefined && (
        <p id={errorId} className="hv-field-error px-2 pb-1 text-left text-[10px] leading-tight">
          {field.shownProblem}
        </p>
      )}
    </>
  );
}

export type DateFieldProps = FieldProps & {
  /** The held day as stored (midnight UTC); null, undefined or 0 for none. */
  value: unknown;
  onChange(value: number | null): void;
};

/**
 * A day typed day first ("31/03/2027", "31-03-2027", "31032027"): a text field, not the web
 * view's date input. That one takes digits typed in a row into its day, month and year parts as
 * it pleases ("31022027" became 27/12/2026), and reports a day it cannot hold as no value, so a
 * wrong day read as a missing one.
 */
export function DateField({ label, value, onChange, note, error, onBlur, captionHidden, placeholder = "dd/mm/yyyy", ...rest }: DateFieldProps) {
  const field = useTypedText({ label, value, read: readDay, show: dayFieldText, onChange, tidyOnLeave: true });
  return (
    <TextField
      fullWidth
      {...rest}
      ref={field.ref}
      {...(captionHidden ? { "aria-label": label } : { label })}
      type="text"
      inputMode="numeric"
      autoComplete="off"
      placeholder={placeholder}
      {...typedTextProps(field, error, note, onBlur)}
    />
  );
}

/**
 * A dialog asking for one day (a delivery date): today to begin with; a day that does not read
 * is refused at the field and by the confirming button, as is an empty field.
 */
export function DayDialog({
  title,
  confirmLabel,
  label,
  children,
  onConfirm,
  onCancel,
}: {
  title: string;
  confirmLabel: string;
  label: string;
  children?: ReactNode;
  onConfirm(day: number): void;
  onCancel(): void;
}) {
  const checks = useFieldChecks();
  const [day, setDay] = useState<number | null>(() => todayAsLrDate());
  return (
    <Dialog
      title={title}
      confirmLabel={confirmLabel}
      onCancel={onCancel}
      onConfirm={() => {
        const refused = checks.refusal() ?? (day === null ? `${label} is required` : undefined);
        if (refused !== undefined || day === null) {
          void showMessage(refused ?? `${label} is required`);
          return;
        }
        onConfirm(day);
      }}
    >
      {children}
      <FieldCheckScope checks={checks}>
        <DateField label={label} autoFocus value={day} onChange={setDay} />
      </FieldCheckScope>
    </Dialog>
  );
}
