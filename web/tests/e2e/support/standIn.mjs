// The stand-in sync server as its own process on loopback ports it chooses,
// with its control routes; it ends with the runner.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export async function startStandIn(args = []) {
  const child = spawn(process.execPath, ["--import", "tsx", "tools/sync-server/main.ts", ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  // The runner must be able to exit while the stand-in still runs; it ends with the runner.
  child.unref();
  process.once("exit", () => child.kill());
  const lines = createInterface({ input: child.stdout });
  const line = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  lines.close();
  child.stdout.destroy();
  const info = JSON.parse(line);
  const control = async (path, init = {}) => {
    const response = await fetch(`${info.url}/__control/${path}`, {
      ...init,
      headers: { "X-Control-Token": info.controlToken, ...init.headers },
    });
    return response.json();
  };
  return {
    ...info,
    stop: () => child.kill(),
    control,
    addFault: (fault) =>
      control("faults", {
        method: "POST",
        body: JSON.stringify(fault),
        headers: { "Content-Type": "application/json" },
      }),
    async reset() {
      await control("faults", { method: "DELETE" });
      await control("log", { method: "DELETE" });
    },
    log: () => control("log"),
    /** Stores bytes as a blob and answers its SHA-256. */
    put: async (bytes) => (await control("blobs", { method: "PUT", body: bytes })).sha256,
    setBandwidth: (bytesPerSecond) =>
      control("bandwidth", {
        method: "POST",
        body: JSON.stringify({ bytesPerSecond }),
        headers: { "Content-Type": "application/json" },
      }),
  };
}
