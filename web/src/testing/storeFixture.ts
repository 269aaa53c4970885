// The real haulvane-server as the cloud store of one test file: started before its tests, the
// cloud client pointed at it, stopped after them.
import { afterAll, beforeAll } from "vitest";
import { initCloudClient } from "../cloud/cloudStore";
import { startTestServer, type TestServer } from "./serverFixture";
import { testCloudClient } from "./testCloudSession";

/** Starts the store for the file's (or the describe block's) tests; answers the running server. */
export function useTestStore(): () => TestServer {
  let server: TestServer | undefined;
  beforeAll(async () => {
    server = await startTestServer();
    initCloudClient(testCloudClient(server));
  });
  afterAll(async () => {
    await server?.stop();
  });
  return () => {
    if (!server) throw new Error("the test store is not running");
    return server;
  };
}
