// A guest's download in Chromium against the stand-in's real share of an
// owner's workspace: the skeleton with gzip chunks, then with the skeleton
// missing the single-stage bundle, then with a broken bundle the bootstrap.
import { assert, pageResult, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";

const standIn = await startStandIn(["--token", "tok"]);
const WS = "ws-dl";

async function api(path, body) {
  const response = await fetch(`${standIn.url}${path}`, {
    method: "POST",
    headers: {
      Authorization: "Bearer tok",
      "Content-Type": "application/json",
      "X-Requested-With": "Velto",
    },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, `${path}: ${response.status}`);
  return response.json();
}

const stroke = (id, targetId, n) => ({
  id,
  targetId,
  layerId: "tool:gel",
  brush: {
    id: "gel",
    name: "签字笔",
    kind: "gel",
    color: "#202124",
    size: 3.5,
    opacity: 1,
    smoothing: 0.28,
  },
  bbox: { minX: 0, minY: 0, maxX: n, maxY: n },
  points: Array.from({ length: n }, (_, i) => ({
    x: i,
    y: i,
    pressure: 0.5,
    tiltX: 0,
    tiltY: 0,
    timestamp: i,
  })),
  cluster_id: null,
  createdAt: 1,
  updatedAt: 1,
});
const put = (i, collection, entityId, value) => ({
  opId: `${String(i).padStart(16, "0")}-dl`,
  documentId: WS,
  collection,
  entityId,
  timestamp: i,
  action: "put",
  value,
});
const switches = (given) =>
  standIn.control("share-bundle/switches", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(given),
  });

test("a guest gets the owner's strokes by skeleton, by bundle and by bootstrap", async ({
  context,
  baseUrl,
}) => {
  await api("/api/sync/ops", {
    operations: [
      put(1, "documents", WS, { kind: "board", title: "下载课题" }),
      // Large enough for several 64 KiB chunks on one surface.
      put(2, "strokes", "big", stroke("big", `workspace-canvas:${WS}:a`, 4000)),
      put(3, "strokes", "small", stroke("small", `workspace-canvas:${WS}:b`, 3)),
    ],
  });
  const { token } = await api("/api/shares", {
    workspaceId: WS,
    permission: "view",
    allowMathOcr: false,
    expiresInHours: 24,
  });
  const page = await context.newPage();
  await page.goto(`${baseUrl}/test/share-download.html`);
  await pageResult(page);
  const join = () =>
    page.evaluate(([url, t]) => window.__testApi.join(url, t), [standIn.url, token]);
  const expected = [`big@workspace-canvas:${WS}:a`, `small@workspace-canvas:${WS}:b`];

  await standIn.reset();
  const skeleton = await join();
  assert.deepEqual(skeleton.strokes, expected);
  assert.deepEqual(
    skeleton.points.sort((a, b) => a - b),
    [3, 4000],
  );
  assert.equal(skeleton.source, "bundle");
  assert.equal(skeleton.skeleton, true);
  const chunks = (await standIn.log()).filter((r) => r.path.includes("/bundle/chunk/"));
  assert.ok(chunks.length > 2, `${chunks.length} chunk requests`);
  assert.ok(chunks.every((r) => r.query.encoding === "gzip"));
  assert.ok(chunks.every((r) => !r.headers.authorization && !r.headers.cookie));

  try {
    await switches({ skeletonMissing: true });
    const bundle = await join();
    assert.deepEqual([bundle.source, bundle.skeleton, bundle.strokes], ["bundle", false, expected]);
    await switches({ brokenBundle: true });
    await page.evaluate(() => sessionStorage.clear());
    const fallback = await join();
    assert.deepEqual([fallback.source, fallback.strokes], ["bootstrap", expected]);
  } finally {
    await switches({ skeletonMissing: false, brokenBundle: false });
  }
});

test("a killed tab's guest database goes at the next start, a live tab's stays", async ({
  context,
  baseUrl,
}) => {
  const open = async () => {
    const page = await context.newPage();
    await page.goto(`${baseUrl}/test/share-download.html`);
    await pageResult(page);
    return page;
  };
  const live = await open();
  const killed = await open();
  const liveName = await live.evaluate(() => window.__testApi.openGuest());
  const killedName = await killed.evaluate(() => window.__testApi.openGuest());
  // A renderer crash: the tab's lock and connections go, its database stays.
  const cdp = await context.newCDPSession(killed);
  const crashed = killed.waitForEvent("crash");
  void cdp.send("Page.crash").catch(() => {});
  await crashed;
  const probe = await open();
  assert.deepEqual(
    await probe.evaluate(() => window.__testApi.guestNames()),
    [liveName, killedName].sort(),
  );
  // The next start of the app, from its main screen.
  const app = await context.newPage();
  await app.goto(`${baseUrl}/`);
  await app.getByText("书架").first().waitFor();
  await probe.waitForFunction(
    (name) => window.__testApi.guestNames().then((n) => n.length === 1 && n[0] === name),
    liveName,
  );
  // A deletion the crashed renderer's connection still blocked may be asked again; the live one stays.
  await probe.waitForFunction(() => window.__testApi.sweep().then((gone) => gone.length === 0));
  assert.deepEqual(await probe.evaluate(() => window.__testApi.guestNames()), [liveName]);
  assert.equal(await live.evaluate(() => window.__testApi.useGuest()), 1);
});
