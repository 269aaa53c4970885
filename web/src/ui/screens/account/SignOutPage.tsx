// The sign-out question. "Sign Out" forgets the session and starts the document afresh (which
// then asks for a sign-in); "Cancel" goes back through the start-up check to the home page.
import { useNavigate } from "react-router";
import { Button } from "../../frame/controls/Button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "../../frame/controls/Card";
import { reloadDocumentAt } from "../../../account/documentReload";
import { signOutOfCloud } from "../../../cloud/cloudSession";
import { clearSession } from "../../../session/session";
import { ServerPanel } from "./ServerPanel";

/** `withServer`: also offer the "Server" control (the sign-in route, when someone is signed in). */
export function SignOutPage({ withServer = false }: { withServer?: boolean }) {
  const navigate = useNavigate();

  async function signOut() {
    clearSession();
    // The cloud user (and its refresh token) goes with the session.
    await signOutOfCloud();
    reloadDocumentAt("/");
  }

  return (
    <div className="flex min-h-full items-center justify-center p-4" data-page="SignOutPage">
      <Card className="w-full max-w-sm shadow-lg">
        <CardHeader>
          <CardTitle>Sign Out?</CardTitle>
          <CardDescription>Do you really want to sign out and exit?</CardDescription>
        </CardHeader>
        <CardContent className="flex flex-col gap-3 sm:flex-row">
          <Button variant="danger" className="flex-1" onClick={() => void signOut()}>
            Sign Out
          </Button>
          {/* The harmless choice takes the focus, so a stray Enter does not sign out. */}
          <Button variant="secondary" className="flex-1" autoFocus onClick={() => void navigate("/")}>
            Cancel
          </Button>
        </CardContent>
        {withServer && (
          <CardContent className="border-t border-gray-100 pt-3">
            <ServerPanel />
          </CardContent>
        )}
      </Card>
    </div>
  );
}
