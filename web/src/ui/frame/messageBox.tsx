// The application's own message box, in which pages report refused input and failed saves and
// ask before cancelling a record. The web view's alert() and confirm() are drawn by WebKit with
// the document's address as title ("JavaScript - app://localhost/…"); this one is titled by the
// application, and keyboard-usable: the focus is on the default button, Enter answers OK,
// Escape cancels. The frame draws one `MessageHost`; messages asked for while one is shown wait
// their turn.
import { useSyncExternalStore } from "react";
import { Dialog } from "./controls/Dialog";

export type MessageKind = "message" | "question";

export type ShownMessage = {
  /** Counts the messages asked for, so each one is drawn as a dialog of its own. */
  readonly id: number;
  readonly kind: MessageKind;
  readonly text: string;
  readonly confirmLabel: string;
  readonly cancelLabel: string | null;
};

type Waiting = ShownMessage & { settle(confirmed: boolean): void };

const APPLICATION_TITLE = "Haulvane";

let waiting: readonly Waiting[] = [];
let asked = 0;
const listeners = new Set<() => void>();

function changed(next: readonly Waiting[]): void {
  waiting = next;
  for (const listener of listeners) listener();
}

function ask(message: Omit<ShownMessage, "id">): Promise<boolean> {
  return new Promise((resolve) => {
    asked += 1;
    changed([...waiting, { ...message, id: asked, settle: resolve }]);
  });
}

/** Shows `text` with an OK button; resolves once it is closed (pages need not wait for it). */
export async function showMessage(text: string): Promise<void> {
  await ask({ kind: "message", text, confirmLabel: "OK", cancelLabel: null });
}

/** Asks `text` with OK and Cancel (or the labels given); resolves true for OK. */
export function askToConfirm(text: string, labels: { confirm?: string; cancel?: string } = {}): Promise<boolean> {
  return ask({ kind: "question", text, confirmLabel: labels.confirm ?? "OK", cancelLabel: labels.cancel ?? "Cancel" });
}

/** The queue of messages, for the host that draws them (and for tests that read them). */
export const messageQueue = {
  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  },
  /** The message on screen, or undefined. */
  current(): ShownMessage | undefined {
    return waiting[0];
  },
  /** Closes the message on screen: OK (true) or Cancel (false); a plain message counts as read either way. */
  answer(confirmed: boolean): void {
    const [first, ...rest] = waiting;
    if (!first) return;
    changed(rest);
    first.settle(confirmed);
  },
};

/** Draws the message on screen, over every page and page dialog. */
export function MessageHost() {
  const message = useSyncExternalStore(messageQueue.subscribe, messageQueue.current);
  if (!message) return null;
  return (
    <Dialog
      // A new dialog for each message, so each takes the focus when it opens.
      key={message.id}
      role="alertdialog"
      title={APPLICATION_TITLE}
      confirmLabel={message.confirmLabel}
      cancelLabel={message.cancelLabel}
      className="z-[70]"
      onConfirm={() => messageQueue.answer(true)}
      onCancel={() => messageQueue.answer(false)}
    >
      <p className="text-sm whitespace-pre-line text-gray-800" data-message-text="">
        {message.text}
      </p>
    </Dialog>
  );
}
