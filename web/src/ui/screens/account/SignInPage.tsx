// The sign-in form: phone number and password, checked by the account service. While an
// attempt runs the form is busy (progress bar, disabled button), so only one runs at a time.
// Only the "Sign in" button starts an attempt; Enter in a field does not.
import { useState } from "react";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../frame/controls/Card";
import { TextField } from "../../frame/controls/TextField";
import { reloadDocumentAt } from "../../../account/documentReload";
import { takeSignInNotice } from "../../../account/sessionExpiry";
import { SignInMessages, findSignInAccount, keepSignedInUser, signInToCloudStore } from "../../../account/signIn";
import { ServerPanel } from "./ServerPanel";

type Message = { text: string; error: boolean };

function PadlockIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-6" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <rect x="5" y="11" width="14" height="10" rx="2" />
      <path d="M8 11V7a4 4 0 0 1 8 0v4" strokeLinecap="round" />
    </svg>
  );
}

export function SignInPage() {
  const [phoneNo, setPhoneNo] = useState("");
  const [password, setPassword] = useState("");
  const [busy, setBusy] = useState(false);
  // Why the previous session ended (it expired, or the services refused it), shown once.
  const [message, setMessage] = useState<Message>(() => {
    const notice = takeSignInNotice();
    return notice ? { text: notice, error: true } : { text: "", error: false };
  });

  async function signIn() {
    if (busy) return;
    // The message of the previous attempt stays until this one has its own.
    setBusy(true);
    try {
      const choice = await findSignInAccount(phoneNo, password);
      if (!choice.ok) {
        setMessage({ text: choice.message, error: true });
        setBusy(false);
        return;
      }
      if (!(await signInToCloudStore(choice.token))) {
        setMessage({ text: SignInMessages.CLOUD_REFUSED, error: true });
        setBusy(false);
        return;
      }
      // Signed in: said at once, while the session is kept and the activity stamped.
      setMessage({ text: SignInMessages.SUCCESS, error: false });
      await keepSignedInUser(choice.account);
      setBusy(false);
      reloadDocumentAt("/");
    } catch {
      // Nothing here is expected to raise; if something does, the attempt still ends cleanly.
      // The error is not logged: it may carry account data.
      setMessage({ text: SignInMessages.UNREADABLE_REPLY, error: true });
      setBusy(false);
    }
  }

  return (
    <div className="flex min-h-full items-center justify-center bg-gray-100 p-4" data-page="SignInPage">
      <Card className="w-full max-w-sm shadow-lg md:max-w-md">
        <CardHeader className="items-center text-center">
          <div className="mb-2 flex size-12 items-center justify-center rounded-full bg-teal-600 text-white">
            <PadlockIcon />
          </div>
          <CardTitle className="text-3xl">Sign in</CardTitle>
          <CardDescription>Enter your credentials to access your account</CardDescription>
        </CardHeader>
        <CardContent>
          <div className="flex flex-col gap-4">
            <TextField
              id="signin-phone"
              name="phoneNo"
              label="Phone Number"
              type="tel"
              inputMode="numeric"
              autoComplete="username"
              placeholder="Enter registered phone number"
              fullWidth
              autoFocus
              value={phoneNo}
              onChange={(event) => setPhoneNo(event.target.value)}
            />
            <TextField
              id="signin-password"
              name="password"
              label="Password"
              type="password"
              autoComplete="current-password"
              placeholder="Enter your password"
              fullWidth
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
            {busy && (
              <div
                className="h-1 w-full animate-pulse rounded-full bg-blue-500"
                role="progressbar"
                aria-label="Signing in"
                data-signin="progress"
              />
            )}
            {message.text !== "" && (
              <div
                role={message.error ? "alert" : "status"}
                data-signin={message.error ? "error" : "success"}
                className={
                  message.error
                    ? "rounded-md border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-700"
                    : "rounded-md border border-green-200 bg-green-50 px-3 py-2 text-sm text-green-700"
                }
              >
                {message.text}
              </div>
            )}
            <Button fullWidth isLoading={busy} onClick={() => void signIn()}>
              {busy ? "Please Wait..." : "Sign in"}
            </Button>
          </div>
          <div className="mt-4 border-t border-gray-100 pt-3">
            <ServerPanel />
          </div>
        </CardContent>
      </Card>
    </div>
  );
}
