// The sync transport in Chromium against the stand-in sync server, started
// as its own process on loopback ports it chooses.
import { assert, pageResult, test } from "./harness.mjs";
import { startStandIn as launchStandIn } from "./support/standIn.mjs";

let standIn = null;

const startStandIn = async () => (standIn ??= await launchStandIn(["--token", "tok"]));

const control = async (path, init = {}) =>
  (await startStandIn()).control(path, {
    ...init,
    headers: { "Content-Type": "application/json" },
  });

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
