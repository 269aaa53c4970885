// Pieces the record forms share (drivers, routes, trips, vehicles): the page frame with its
// header and button bar (and the checks of its typed fields), titled section cards and captioned
// selects. The number and date fields are in TypedFields.
import type { FormEvent, ReactNode } from "react";
import type { SqlValue } from "../../../db/record";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardHeader, CardTitle } from "../../frame/controls/Card";
import { FieldCheckScope, type FieldChecks } from "./TypedFields";

export const textValue = (value: SqlValue | undefined) => (value == null ? "" : String(value));

export function SectionCard({ title, className, children }: { title: string; className?: string; children: ReactNode }) {
  return (
    <Card className={className}>
      <CardHeader className="border-b border-gray-200 bg-white px-4 py-3">
        <CardTitle className="text-xs font-black tracking-wider text-gray-700 uppercase">{title}</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4 p-4">{children}</CardContent>
    </Card>
  );
}

export type SelectOption = { value: string; label: string };

export function SelectField({
  id,
  label,
  value,
  options,
  disabled,
  onChange,
}: {
  id: string;
  label: string;
  value: string;
  options: readonly SelectOption[];
  disabled?: boolean;
  onChange(value: string): void;
}) {
  return (
    <div className="flex flex-col">
      <label htmlFor={id} className="hv-field-label">
        {label}
      </label>
      <select id={id} className="hv-input" value={value} disabled={disabled} onChange={(event) => onChange(event.target.value)}>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </div>
  );
}

export function FormPage({
  page,
  id,
  title,
  subtitle,
  aside,
  buttons,
  onSubmit,
  checks,
  children,
}: {
  page: string;
  id: string | undefined;
  title: string;
  subtitle: string;
  aside?: ReactNode;
  buttons: ReactNode;
  onSubmit(event: FormEvent): void;
  /** The checks of the page's number and date fields, which its save asks. */
  checks?: FieldChecks;
  children: ReactNode;
}) {
  const body = <div className="mx-auto flex max-w-[1000px] flex-col gap-4 p-4">{children}</div>;
  return (
    <form className="flex h-full min-h-0 flex-col bg-gray-100" data-page={page} data-id={id} onSubmit={onSubmit} noValidate>
      <div className="flex items-center justify-between gap-4 border-b border-gray-200 bg-white px-6 py-4 shadow-sm">
        <div>
          <h1 className="text-2xl font-black text-gray-900 uppercase">{title}</h1>
          <p className="text-[10px] font-bold tracking-widest text-gray-400 uppercase">{subtitle}</p>
        </div>
        {aside}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {checks ? <FieldCheckScope checks={checks}>{body}</FieldCheckScope> : body}
      </div>
      <div className="flex items-center justify-end gap-3 border-t border-gray-200 bg-white px-6 py-3 shadow-[0_-1px_3px_rgba(0,0,0,0.05)]">
        {buttons}
      </div>
    </form>
  );
}

/** The button bar of a record form: back to the list, the form's own buttons, then saving. */
export function FormButtons({
  lead,
  backLabel,
  onBack,
  saveLabel,
  saving,
  children,
}: {
  lead?: ReactNode;
  backLabel: string;
  onBack(): void;
  saveLabel: string;
  saving: boolean;
  children?: ReactNode;
}) {
  return (
    <>
      {lead}
      <Button variant="outline" className="font-bold uppercase" onClick={onBack}>
        {backLabel}
      </Button>
      {children}
      <Button type="submit" isLoading={saving} className="font-black uppercase">
        {saveLabel}
      </Button>
    </>
  );
}

export function LoadingPage({ page, id, text }: { page: string; id: string | undefined; text: string }) {
  return (
    <div className="flex h-full items-center justify-center" data-page={page} data-id={id}>
      <p className="animate-pulse font-bold text-gray-400">{text}</p>
    </div>
  );
}
