// Tests: the messages pages show in the application's message box, recorded and answered as
// they come, for page tests that draw a page without the frame (and so without its box).
import { messageQueue } from "../ui/frame/messageBox";

export type WatchedMessages = {
  /** The text of every message shown (not the questions), in order. */
  readonly shown: string[];
  /** The text of every question asked, in order. */
  readonly questions: string[];
  /** Answers for the questions to come, taken in order; OK once none is left. */
  answers: boolean[];
  /** Stops recording, and closes whatever is still waiting. */
  stop(): void;
};

/** Records every message and closes it with OK; questions are answered from `answers`. */
export function watchMessages(answers: boolean[] = []): WatchedMessages {
  const watched: WatchedMessages = { shown: [], questions: [], answers, stop };
  let answering = false;
  const take = () => {
    if (answering) return;
    answering = true;
    try {
      for (let message = messageQueue.current(); message; message = messageQueue.current()) {
        (message.kind === "question" ? watched.questions : watched.shown).push(message.text);
        messageQueue.answer(message.kind === "question" ? (watched.answers.shift() ?? true) : true);
      }
    } finally {
      answering = false;
    }
  };
  const unsubscribe = messageQueue.subscribe(take);
  take();
  function stop() {
    unsubscribe();
    while (messageQueue.current()) messageQueue.answer(false);
  }
  return watched;
}
