// Panels: a bordered white card with an optional header (title, description) and content.
// Each part is a plain element; the caller's class names come after the card's own.
import type { ComponentPropsWithRef } from "react";
import { cx } from "./classNames";

export type CardProps = ComponentPropsWithRef<"div">;
export type CardTitleProps = ComponentPropsWithRef<"h3">;
export type CardDescriptionProps = ComponentPropsWithRef<"p">;

export function Card({ className, ...rest }: CardProps) {
  return <div className={cx("hv-card", className)} {...rest} />;
}

export function CardHeader({ className, ...rest }: CardProps) {
  return <div className={cx("hv-card-header", className)} {...rest} />;
}

export function CardTitle({ className, ...rest }: CardTitleProps) {
  return <h3 className={cx("hv-card-title", className)} {...rest} />;
}

export function CardDescription({ className, ...rest }: CardDescriptionProps) {
  return <p className={cx("hv-card-description", className)} {...rest} />;
}

export function CardContent({ className, ...rest }: CardProps) {
  return <div className={cx("hv-card-content", className)} {...rest} />;
}
