// The one channel from the document to the native host. Every host operation is a request
// `{ op, ...fields }` answered with a value or refused with an error message. Inside the app
// the channel is WebKit's script message handler "haulvane", which carries the request and its
// answer as JSON text (text crosses the process boundary much faster than structured values).
// Node tests and tools install a transport of their own (for example one that speaks to the
// stand-alone bridge tool).

export type HostRequest = { op: string } & Record<string, unknown>;
export type HostTransport = (request: HostRequest) => Promise<unknown>;

type WebKitMessageHandler = { postMessage(message: unknown): Promise<unknown> };

function webkitHandler(): WebKitMessageHandler | undefined {
  const w = globalThis as unknown as {
    webkit?: { messageHandlers?: Record<string, WebKitMessageHandler | undefined> };
  };
  return w.webkit?.messageHandlers?.haulvane;
}

const webkitTransport: HostTransport = (request) => {
  const handler = webkitHandler();
  if (!handler) return Promise.reject(new Error("the native host is not available"));
  return handler.postMessage(JSON.stringify(request)).then((answer) => JSON.parse(answer as string));
};

let transport: HostTransport = webkitTransport;

/** Replaces the channel to the host; returns the one that was in place. */
export function setHostTransport(next: HostTransport): HostTransport {
  const previous = transport;
  transport = next;
  return previous;
}

/** Sends one request to the host and resolves with its answer. */
export function invokeHost<T>(op: string, fields: Record<string, unknown> = {}): Promise<T> {
  return transport({ ...fields, op }) as Promise<T>;
}
