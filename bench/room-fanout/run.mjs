// Runs the TypeScript benchmark through tsx, which the repository already uses:
// the fan-out in Node, then the paint row in Chromium.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

for (const name of ["./bench.ts", "./paint.mjs"]) {
  const script = fileURLToPath(new URL(name, import.meta.url));
  const result = spawnSync(process.execPath, ["--import", "tsx", script], { stdio: "inherit" });
  if (result.status !== 0) process.exit(result.status ?? 1);
}
