// A save's sanity findings put to the clerk: the first refusal is shown and stops the save;
// otherwise every question is asked at once in the application's own dialog ("… Save anyway?").
import { firstRefusal, questionsOf, type Finding } from "../../../book/common";
import { askToConfirm, showMessage } from "../../frame/messageBox";

/** True when the save may go on: nothing refused, and the clerk answered "Save anyway" to any question. */
export async function clearedToSave(findings: readonly Finding[]): Promise<boolean> {
  const refused = firstRefusal(findings);
  if (refused !== undefined) {
    void showMessage(refused);
    return false;
  }
  const questions = questionsOf(findings);
  if (questions.length === 0) return true;
  return askToConfirm(`${questions.join("\n")}\n\nSave anyway?`, { confirm: "Save anyway", cancel: "Go back" });
}
