// Files the user saves: the host shows the system's save dialog, where the user picks the
// place; the document gives only a suggested name and the text.
import { invokeHost } from "./host";

/** Saves `text` to a file the user picks; the path written, or null when the user cancelled. */
export const saveTextFile = (suggestedName: string, text: string) =>
  invokeHost<string | null>("file.save", { name: suggestedName, text });
