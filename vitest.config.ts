import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["web/**/*.test.ts", "web/**/*.test.tsx", "tools/**/*.test.ts"],
    exclude: ["**/node_modules/**", "build/**", "web/tests/e2e/**"],
    environment: "node",
    // Time limits catch hangs, not slowness: a loaded machine may take several times longer.
    testTimeout: 30_000,
  },
});
