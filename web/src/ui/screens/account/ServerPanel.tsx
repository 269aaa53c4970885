// The "Server" control of the sign-in page: a small panel where the office's server is chosen
// for this PC, by its office code (or, for a server on this very computer, its address).
// "Test connection" asks the host to check the entry: for an office code the host checks the
// server's certificate and asks the server who it is (the document itself reaches an office
// server only once its code is saved); for an address the document then asks the server. "Save"
// keeps the choice and starts the document afresh, so every service is reached at the new
// address; a signed-in user is signed out first, after saying yes.
import { useState } from "react";
import { Button } from "../../frame/controls/Button";
import { TextField } from "../../frame/controls/TextField";
import { askToConfirm } from "../../frame/messageBox";
import { reloadDocumentAt } from "../../../account/documentReload";
import { signOutOfCloud } from "../../../cloud/cloudSession";
import { builtInAccountServiceBaseUrl } from "../../../config/deployment";
import {
  saveServerEntry,
  startedServer,
  testedServerStatus,
  testServerEntry,
  type ServerTest,
} from "../../../config/serverChoice";
import { clearSession, getSignedInUser } from "../../../session/session";

type Message = { text: string; error: boolean };

export const ServerPanelTexts = {
  CONFIRM_SIGN_OUT: "Changing the server signs you out. Continue?",
  UNREACHABLE_SAVED: "Saved. The server cannot be reached now; the application will use it once it answers.",
} as const;

function ServerIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-4" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <rect x="3" y="4" width="18" height="7" rx="1.5" />
      <rect x="3" y="13" width="18" height="7" rx="1.5" />
      <path d="M7 7.5h.01M7 16.5h.01" strokeLinecap="round" />
    </svg>
  );
}

function describeCurrent(): string {
  const server = startedServer();
  if (!server || server.entry === null) return `Built-in server (${builtInAccountServiceBaseUrl})`;
  return server.entry;
}

/** The connection test: the host's check of the entry, then the server's own answer. */
async function runTest(entry: string): Promise<{ test: ServerTest; message: Message }> {
  const test = await testServerEntry(entry);
  if (!test.ok) return { test, message: { text: test.message, error: true } };
  const status = await testedServerStatus(test);
  if (!status.ok) return { test, message: { text: status.message, error: true } };
  const who = status.version ? `${status.name} ${status.version}` : status.name;
  return { test, message: { text: `Connected to ${who} at ${test.baseUrl}`, error: false } };
}

export function ServerPanel() {
  // A saved office server whose certificate is wrong is the first thing the clerk must see.
  const [open, setOpen] = useState(() => startedServer()?.trust === "mismatch");
  const [entry, setEntry] = useState(() => startedServer()?.entry ?? "");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>(() => {
    const server = startedServer();
    return server && server.message !== "" && server.trust === "mismatch"
      ? { text: server.message, error: true }
      : { text: "", error: false };
  });

  const [answers, setAnswers] = useState(0);
  function answer(next: Message) {
    setMessage(next);
    setAnswers((count) => count + 1);
  }

  async function testConnection() {
    setBusy(true);
    answer((await runTest(entry)).message);
    setBusy(false);
  }

  async function save() {
    setBusy(true);
    const blank = entry.trim() === "";
    let savedMessage: Message | undefined;
    if (!blank) {
      const { test, message: tested } = await runTest(entry);
      // A server that is switched off may still be chosen; a wrong code or certificate may not.
      if (!test.ok && test.reason !== "unreachable") {
        answer(tested);
        setBusy(false);
        return;
      }
      if (!test.ok) savedMessage = { text: ServerPanelTexts.UNREACHABLE_SAVED, error: false };
    }
    const signedIn = getSignedInUser() !== undefined;
    if (signedIn && !(await askToConfirm(ServerPanelTexts.CONFIRM_SIGN_OUT))) {
      setBusy(false);
      return;
    }
    const saved = await saveServerEntry(blank ? null : entry);
    if (!saved.ok) {
      answer({ text: saved.message, error: true });
      setBusy(false);
      return;
    }
    if (savedMessage) answer(savedMessage);
    if (signedIn) {
      clearSession();
      await signOutOfCloud();
    }
    reloadDocumentAt("/");
  }

  return (
    <div className="flex flex-col gap-3" data-server-panel={open ? "open" : "closed"}>
      <button
        type="button"
        className="flex items-center gap-1.5 self-center rounded px-2 py-1 text-sm text-gray-600 hover:bg-gray-100 hover:text-gray-900"
        aria-expanded={open}
        aria-controls="server-panel"
        onClick={() => setOpen(!open)}
      >
        <ServerIcon />
        Server
      </button>
      {open && (
        <div id="server-panel" className="flex flex-col gap-3 rounded-md border border-gray-200 bg-gray-50 p-3">
          <p className="text-xs text-gray-600" data-server="current">
            In use: <span className="break-all font-mono">{describeCurrent()}</span>
          </p>
          <TextField
            id="server-entry"
            label="Office code or server address"
            placeholder="192.168.1.20:47110/XXXX-XXXX-…"
            helperText="Leave empty for the built-in server."
            spellCheck={false}
            autoComplete="off"
            fullWidth
            value={entry}
            onChange={(event) => setEntry(event.target.value)}
          />
          {message.text !== "" && (
            <div
              // Each answer is a new box, even when it repeats the last one's words.
              key={answers}
              role={message.error ? "alert" : "status"}
              data-server={message.error ? "error" : "success"}
              className={
                message.error
                  ? "break-words rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700"
                  : "break-words rounded-md border border-green-200 bg-green-50 px-3 py-2 text-sm text-green-700"
              }
            >
              {message.text}
            </div>
          )}
          <div className="flex gap-2">
            <Button variant="secondary" className="flex-1" isLoading={busy} onClick={() => void testConnection()}>
              Test connection
            </Button>
            <Button className="flex-1" disabled={busy} onClick={() => void save()}>
              Save
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}
