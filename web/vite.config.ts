import { defineConfig } from "vitest/config";
import tailwindcss from "@tailwindcss/vite";
import { readFileSync } from "node:fs";

// The local haulvane-server's default address; the server uses the same port by default.
const localServer = "127.0.0.1:47110";

// Deployment settings compiled into the document. The build passes them in its environment:
// HAULVANE_CLOUD_CONFIG (the cloud project's client settings as JSON) and
// HAULVANE_ACCOUNT_SERVICE_URL. Without them the document talks to the local haulvane-server.
function cloudConfig(): object {
  const text = process.env.HAULVANE_CLOUD_CONFIG?.trim();
  if (text) return JSON.parse(text) as object;
  return { projectId: "haulvane-local", localStoreHost: localServer };
}

function accountServiceUrl(): string {
  return process.env.HAULVANE_ACCOUNT_SERVICE_URL?.trim() || `http://${localServer}`;
}

// The application's version has one source, the CMake project's version (which also names
// the Debian package): the build passes it as HAULVANE_VERSION; vitest and a bare
// "npm run build" read it from the project's CMakeLists.txt.
function applicationVersion(): string {
  const given = process.env.HAULVANE_VERSION?.trim();
  if (given) return given;
  const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
  const found = /project\(\s*haulvane\s+VERSION\s+([0-9.]+)/.exec(cmake);
  if (!found) throw new Error("no project version in CMakeLists.txt");
  return found[1];
}

// The document is served by the host from memory on its own scheme; asset URLs stay absolute
// ("/assets/...") so that a reload on a deep route still finds them.
export default defineConfig({
  base: "/",
  plugins: [tailwindcss()],
  define: {
    __HAULVANE_CLOUD_CONFIG__: JSON.stringify(cloudConfig()),
    __HAULVANE_ACCOUNT_SERVICE_URL__: JSON.stringify(accountServiceUrl()),
    __HAULVANE_VERSION__: JSON.stringify(applicationVersion()),
  },
  build: {
    outDir: process.env.HAULVANE_WEB_OUT ?? "dist",
    emptyOutDir: true,
    sourcemap: false,
  },
  test: {
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}"],
    testTimeout: 20000,
  },
});
