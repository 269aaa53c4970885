import { defineConfig } from "vitest/config";
import tailwindcss from "@tailwindcss/vite";

// The document is served by the host from memory on its own scheme; asset URLs stay absolute
// ("/assets/...") so that a reload on a deep route still finds them.
export default defineConfig({
  base: "/",
  plugins: [tailwindcss()],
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
