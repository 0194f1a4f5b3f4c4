// The sync transport in Chromium against the stand-in sync server, started
// as its own process on loopback ports it chooses.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { assert, pageResult, test } from "./harness.mjs";

let standIn = null;

async function startStandIn() {
  if (standIn) return standIn;
  const child = spawn(
    process.execPath,
    ["--import", "tsx", "tools/sync-server/main.ts", "--token", "tok"],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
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
  standIn = JSON.parse(line);
  return standIn;
}

async function control(path, init = {}) {
  const { url, controlToken } = await startStandIn();
  const response = await fetch(`${url}/__control/${path}`, {
    ...init,
    headers: { "X-Control-Token": controlToken, "Content-Type": "application/json" },
  });
  return response.json();
}

const addFault = (fault) => control("faults", { method: "POST", body: JSON.stringify(fault) });

async function openSyncPage(newPage, testPageUrl) {
  await startStandIn();
  await control("faults", { method: "DELETE" });
  const page = await newPage();
  await page.goto(testPageUrl("sync.html"));
  await pageResult(page);
  return page;
}

const call = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);

test("a chunked upload sends its chunks by XMLHttpRequest with progress, under the hash's Web Lock", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openSyncPage(newPage, testPageUrl);
  const { url } = standIn;
  await addFault({
    path: { regex: "/presign-upload$" },
    status: 404,
    body: { detail: "Not Found" },
  });
  await addFault({ path: { regex: "/chunks/0$" }, delayMs: 400 });
  const size = 5 * 1024 * 1024 + 17;
  const run = await call(page, "upload", url, size);
  assert.deepEqual(run.result, { deduplicated: false, chunked: true, skipped: false });
  assert.ok(run.heldLocks.includes(`velto-blob-upload:${run.sha256}`), `held: ${run.heldLocks}`);
  assert.ok(run.progress.length > 3, `progress reports: ${run.progress.length}`);
  assert.equal(run.progress.at(-1), size);
  assert.deepEqual(
    run.progress,
    [...run.progress].sort((a, b) => a - b),
  );
  const log = await control("log");
  const chunks = log.filter((r) => /\/chunks\/\d+$/.test(r.path));
  assert.equal(chunks.length, 3);
  assert.ok(
    chunks.every(
      (r) => r.headers.authorization === "Bearer tok" && r.headers["x-requested-with"] === "Velto",
    ),
  );
  const head = await fetch(`${url}/api/blobs/${run.sha256}`, {
    method: "HEAD",
    headers: { Authorization: "Bearer tok" },
  });
  assert.equal(head.status, 200);
  assert.equal(Number(head.headers.get("content-length")), size);
});

test("redirects are refused by fetch and by XMLHttpRequest uploads", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openSyncPage(newPage, testPageUrl);
  const { url } = standIn;
  await addFault({ path: "/api/auth/me", redirectTo: `${url}/api/storage/summary` });
  const fetched = await call(page, "requestThroughRedirect", url);
  assert.equal(fetched.name, "TypeError");
  await addFault({
    path: `/api/blobs/${"0".repeat(64)}`,
    redirectTo: `${url}/api/storage/summary`,
  });
  const uploaded = await call(page, "uploadThroughRedirect", url);
  // The browser follows the redirect on its own; the answer from elsewhere is refused.
  assert.deepEqual(uploaded, { name: "TypeError", message: "Blob upload was redirected" });
});

test("a snapshot body of 65,536 characters leaves the browser gzip-compressed", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openSyncPage(newPage, testPageUrl);
  await call(page, "saveSnapshot", standIn.url, 65_536);
  await call(page, "saveSnapshot", standIn.url, 65_535);
  const posts = (await control("log")).filter((r) => r.path === "/api/documents/d1/snapshots");
  assert.deepEqual(
    posts.map((r) => [r.gzipDecodedBy ?? null, r.text.length]),
    [
      ["python", 65_536],
      [null, 65_535],
    ],
  );
});
