// Navigation by path from code that is not a view (the start-up check). The frame binds the
// router's navigate function while it is shown.
import { useLayoutEffect } from "react";
import { useNavigate } from "react-router";

let boundNavigate: ((path: string) => void) | undefined;

/** Called by the frame: makes `navigateTo` move the frame's router. */
export function useNavigationBinding(): void {
  const navigate = useNavigate();
  useLayoutEffect(() => {
    const bound = (path: string) => void navigate(path);
    boundNavigate = bound;
    return () => {
      if (boundNavigate === bound) boundNavigate = undefined;
    };
  }, [navigate]);
}

/** Moves the document to `path` through the browser history, without a reload. */
export function navigateTo(path: string): void {
  if (!boundNavigate) throw new Error(`cannot navigate to ${path}: the frame is not shown`);
  boundNavigate(path);
}
