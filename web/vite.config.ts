import { defineConfig } from "vitest/config";
import tailwindcss from "@tailwindcss/vite";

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

// The document is served by the host from memory on its own scheme; asset URLs stay absolute
// ("/assets/...") so that a reload on a deep route still finds them.
export default defineConfig({
  base: "/",
  plugins: [tailwindcss()],
  define: {
    __HAULVANE_CLOUD_CONFIG__: JSON.stringify(cloudConfig()),
    __HAULVANE_ACCOUNT_SERVICE_URL__: JSON.stringify(accountServiceUrl()),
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
