import { execFile, spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// The sign-on as a browser meets it: curl, trusting only the throwaway CA,
// follows the authorize address the server hands out to the callback link.
// The stand-in runs as its own process, as the app's tests meet it.
let child: ChildProcess;
let server: { url: string; controlToken: string; oidcIssuer: string; oidcCa: string };
let dir: string;

const controlPost = (leaf: string, body: unknown) =>
  fetch(`${server.url}/__control/${leaf}`, {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "X-Control-Token": server.controlToken, "Content-Type": "application/json" },
  });

beforeAll(async () => {
  dir = mkdtempSync(path.join(tmpdir(), "velto-oidc-"));
  child = spawn(
    process.execPath,
    ["--import", "tsx", "tools/sync-server/main.ts", "--oidc", path.join(dir, "tls")],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  const line = await new Promise<string>((resolve, reject) => {
    createInterface({ input: child.stdout! }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
  });
  server = JSON.parse(line);
  await controlPost("accounts", { id: "acct-sso", name: "欧阳岚" });
  await controlPost("account-switches", { oidcAccountId: "acct-sso" });
}, 60_000);

afterAll(() => {
  child?.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
});

const post = async (leaf: string, body: unknown) => {
  const response = await fetch(`${server.url}/api/auth/oidc/${leaf}`, {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "Content-Type": "application/json" },
  });
  return { status: response.status, body: (await response.json()) as Record<string, string> };
};

const run = promisify(execFile);

/** Follows http(s) redirects with a cookie jar until one leaves for another scheme. */
async function follow(start: string): Promise<string> {
  const jar = path.join(dir, `jar-${Math.random()}`);
  let url = start;
  for (let hop = 0; hop < 10; hop++) {
    const { stdout: next } = await run("curl", [
      "-sS",
      "--cacert",
      server.oidcCa,
      "-b",
      jar,
      "-c",
      jar,
      "-o",
      "/dev/null",
      "-w",
      "%{redirect_url}",
      url,
    ]);
    if (!next) throw new Error(`no redirect from ${url}`);
    if (!/^https?:/.test(next)) return next;
    url = next;
  }
  throw new Error("too many redirects");
}

async function begin(redirectUri = "velto://auth/callback") {
  const started = await post("authorize", { redirectUri });
  expect(started.status).toBe(200);
  const link = new URL(await follow(started.body.authorizeUrl!));
  return { started: started.body, link };
}

describe("single sign-on through the stand-in's provider", () => {
  it("reaches the desktop callback with a code, which signs the provider's account in once", async () => {
    const { started, link } = await begin();
    expect(new URL(started.authorizeUrl!).origin).toBe(server.oidcIssuer);
    expect(new URL(started.authorizeUrl!).searchParams.get("code_challenge_method")).toBe("S256");
    expect(`${link.protocol}//${link.host}${link.pathname}`).toBe("velto://auth/callback");
    expect(link.searchParams.get("state")).toBe(started.state);
    const payload = {
      code: link.searchParams.get("code"),
      codeVerifier: started.codeVerifier,
      redirectUri: "velto://auth/callback",
      state: started.state,
    };
    const signedIn = await post("callback", payload);
    expect(signedIn.status).toBe(200);
    const me = await fetch(`${server.url}/api/auth/me`, {
      headers: { Authorization: `Bearer ${signedIn.body.token}` },
    });
    expect((await me.json()).name).toBe("欧阳岚");
    // The provider refuses the code a second time.
    const again = await post("callback", payload);
    expect(again.status).toBe(401);
    expect(again.body.code).toBe("invalid_grant");
  });

  it.each([
    ["another verifier", { codeVerifier: "x".repeat(43) }, 401, "invalid_grant"],
    ["another redirect address", { redirectUri: "velto://auth/other" }, 400, "OIDC_STATE"],
    ["another state", { state: "forged" }, 400, "OIDC_STATE"],
  ])("refuses %s", async (_name, change, status, code) => {
    const { started, link } = await begin();
    const refused = await post("callback", {
      code: link.searchParams.get("code"),
      codeVerifier: started.codeVerifier,
      redirectUri: "velto://auth/callback",
      state: started.state,
      ...change,
    });
    expect([refused.status, refused.body.code]).toEqual([status, code]);
  });

  it("hands out no authorize address for a redirect it does not know", async () => {
    const refused = await post("authorize", { redirectUri: "https://elsewhere.example/cb" });
    expect(refused.status).toBe(400);
  });
});
