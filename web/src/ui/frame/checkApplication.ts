// The start-up check: a signed-out document goes to the sign-in screen; a signed-in one
// brings the company database up to date first, so that no page reads it before that, and
// then reads the home page's figures before opening it.
import { runSchemaCheck } from "../../db/upkeep";
import { prepareHomePage } from "./homePage";
import { navigateTo } from "./navigation";
import { appStore } from "./store";

export async function checkApplication(): Promise<void> {
  if (!appStore.getState().softuser.user) {
    navigateTo("/usr/sign/in");
    return;
  }
  await runSchemaCheck();
  await prepareHomePage();
  navigateTo("/app/0/home/");
}
