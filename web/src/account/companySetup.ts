// The first start's set-up: whether the server still waits for its company, and making the
// company with its owner's account. Afterwards the owner signs in as every user does.
import { callAccountService } from "./serviceCall";
import { completeSignIn, findSignInAccount } from "./signIn";

export type SetupState = { open: boolean; needsCode: boolean };

/**
 * Whether the server holds no company yet (and whether this computer needs the set-up code).
 * A server that does not answer may be starting with the application (its systemd unit): it
 * is asked up to `attempts` times, a second apart, while `goOn()` holds.
 */
export async function fetchSetupState(attempts = 1, goOn: () => boolean = () => true): Promise<SetupState> {
  for (let attempt = 1; ; attempt++) {
    const answer = await callAccountService("/", {}, undefined, "GET");
    if (answer.ok) return { open: answer.body.setupOpen === true, needsCode: answer.body.setupNeedsCode === true };
    if (answer.status !== 0 || attempt >= attempts || !goOn()) return { open: false, needsCode: false };
    await new Promise((resume) => setTimeout(resume, 1000));
    if (!goOn()) return { open: false, needsCode: false };
  }
}

export type CompanySetup = {
  company: {
    companyName: string;
    address1: string;
    city: string;
    state: string;
    pincode: string;
    gstin: string;
    phoneNo: string;
  };
  owner: { fullName: string; userName: string; phoneNo: string; password: string };
  setupCode?: string;
};

export const SetupMessages = {
  NO_REPLY: "Could not reach the server. Check that it is running and try again.",
  CLOSED: "This server already has a company. Sign in instead.",
  SIGN_IN_FAILED: "The company was set up, but signing in failed. Sign in with your mobile number and password.",
} as const;

/**
 * Makes the company and its owner, then signs the owner in. The result is nothing on
 * success, else the message to show.
 */
export async function setUpCompany(setup: CompanySetup): Promise<string | undefined> {
  const answer = await callAccountService("/fsdb/setup", setup);
  if (!answer.ok) {
    if (answer.status === 0) return SetupMessages.NO_REPLY;
    if (answer.status === 403 && answer.message.startsWith("set-up is closed")) return SetupMessages.CLOSED;
    return answer.message || SetupMessages.NO_REPLY;
  }
  const choice = await findSignInAccount(setup.owner.phoneNo, setup.owner.password);
  if (!choice.ok) return SetupMessages.SIGN_IN_FAILED;
  if (!(await completeSignIn(choice.account, choice.token))) return SetupMessages.SIGN_IN_FAILED;
  return undefined;
}
