// A server chosen on this PC replaces the compiled-in settings for all three services at once.
import { afterEach, describe, expect, it } from "vitest";
import * as deployment from "./deployment";

afterEach(() => deployment.pointAtServer(null));

describe("the server in force", () => {
  it.each([
    ["https://192.168.1.20:47110", "192.168.1.20:47110", true, "https://192.168.1.20:47110"],
    ["http://127.0.0.1:5000", "127.0.0.1:5000", false, "http://127.0.0.1:5000"],
    ["https://sync.example.com:443", "sync.example.com:443", true, "https://sync.example.com"],
    ["https://[fd00::20]:8443", "[fd00::20]:8443", true, "https://[fd00::20]:8443"],
  ])("%s is the document store, the identity endpoints and the account service", (baseUrl, host, tls, account) => {
    deployment.pointAtServer(baseUrl);
    expect(deployment.cloudConfig).toEqual({ projectId: "haulvane-local", localStoreHost: host, localStoreTls: tls });
    expect(deployment.accountServiceBaseUrl).toBe(account);
  });

  it("goes back to the compiled-in settings", () => {
    deployment.pointAtServer("https://192.168.1.20:47110");
    deployment.pointAtServer(null);
    expect(deployment.cloudConfig).toBe(deployment.builtInCloudConfig);
    expect(deployment.accountServiceBaseUrl).toBe(deployment.builtInAccountServiceBaseUrl);
  });
});
