// A cloud store address nobody answers on: a loopback port that was free a moment ago, so a
// connection to it is refused at once rather than left to time out.
import { createServer } from "node:net";

/** A loopback port on which nothing listens. */
export async function closedPort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address() as { port: number };
  await new Promise<void>((resolve) => probe.close(() => resolve()));
  return port;
}

/** "host:port" of a store that refuses every connection. */
export async function unreachableHost(): Promise<string> {
  return `127.0.0.1:${await closedPort()}`;
}
