// The stand-in sync server as its own process, as the tests of the store start
// it: tsx runs it, it prints its addresses, and `stop` ends it.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

export interface StandInServer {
  readonly url: string;
  readonly controlToken: string;
  stop(): void;
}

export async function startStandInServer(token: string): Promise<StandInServer> {
  const child = spawn(
    process.execPath,
    ["--import", "tsx", "tools/sync-server/main.ts", "--token", token],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  const info = JSON.parse(line) as { url: string; controlToken: string };
  return { url: info.url, controlToken: info.controlToken, stop: () => void child.kill("SIGTERM") };
}
