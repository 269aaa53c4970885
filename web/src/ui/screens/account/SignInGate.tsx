// "/usr/sign/in": a signed-in user is asked whether to sign out instead of seeing the form
// (and may change the server there, which signs out too).
import { useAppStore } from "../../frame/store";
import { SignInPage } from "./SignInPage";
import { SignOutPage } from "./SignOutPage";

export function SignInGate() {
  const user = useAppStore((state) => state.softuser.user);
  return (
    <div className="h-full" data-page="SignInGate">
      {user ? <SignOutPage withServer /> : <SignInPage />}
    </div>
  );
}
