import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The stand-in as another process would run it: started with tsx, it prints
// its addresses, and tests steer it through the control routes.
let child: ChildProcess;
let info: { port: number; storagePort: number; url: string; controlToken: string };

beforeAll(async () => {
  child = spawn(
    process.execPath,
    ["--import", "tsx", "tools/sync-server/main.ts", "--token", "cli-token"],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  info = JSON.parse(line);
}, 30_000);

afterAll(() => {
  child.kill("SIGTERM");
});

const control = (path: string, init: RequestInit = {}) =>
  fetch(`${info.url}${path}`, {
    ...init,
    headers: { "X-Control-Token": info.controlToken, ...init.headers },
  });

describe("the stand-in sync server as a process", () => {
  it("listens on loopback ports it chose and prints them", () => {
    expect(info.url).toBe(`http://127.0.0.1:${info.port}`);
    expect(info.port).toBeGreaterThan(0);
    expect(info.storagePort).not.toBe(info.port);
  });

  it("requires the configured bearer token", async () => {
    expect((await fetch(`${info.url}/api/auth/me`)).status).toBe(401);
    expect(
      (await fetch(`${info.url}/api/auth/me`, { headers: { Authorization: "Bearer nope" } }))
        .status,
    ).toBe(401);
    expect(
      (await fetch(`${info.url}/api/auth/me`, { headers: { Authorization: "Bearer cli-token" } }))
        .status,
    ).toBe(200);
  });

  it("takes faults and shows its log through the control routes, which need the control token", async () => {
    expect((await fetch(`${info.url}/__control/log`)).status).toBe(403);
    const fault = {
      path: { regex: "^/api/storage/" },
      status: 429,
      headers: { "Retry-After": "7" },
      body: { detail: "busy" },
    };
    await control("/__control/faults", { method: "POST", body: JSON.stringify(fault) });
    const refused = await fetch(`${info.url}/api/storage/summary`, {
      headers: { Authorization: "Bearer cli-token" },
    });
    expect(refused.status).toBe(429);
    expect(refused.headers.get("retry-after")).toBe("7");
    const served = await fetch(`${info.url}/api/storage/summary`, {
      headers: { Authorization: "Bearer cli-token" },
    });
    expect(served.status).toBe(200);
    const log = (await (await control("/__control/log")).json()) as Array<{ path: string }>;
    expect(log.filter((entry) => entry.path === "/api/storage/summary")).toHaveLength(2);
  });

  it("answers an HTML error page when asked", async () => {
    await control("/__control/faults", {
      method: "POST",
      body: JSON.stringify({ html: true, status: 502 }),
    });
    const response = await fetch(`${info.url}/api/auth/me`, {
      headers: { Authorization: "Bearer cli-token" },
    });
    expect(response.status).toBe(502);
    expect(response.headers.get("content-type")).toMatch(/^text\/html/);
  });
});
