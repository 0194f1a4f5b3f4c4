import { assert, pageResult, test } from "./harness.mjs";

async function openBusPage(newPage, testPageUrl) {
  const page = await newPage();
  await page.goto(testPageUrl("bus.html"));
  await pageResult(page);
  return page;
}

const call = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);

const waitFor = async (check, timeoutMs = 5000) => {
  const until = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > until) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 25));
  }
};

test("a message published on both transports reaches the other page once and never its sender", async ({
  newPage,
  testPageUrl,
}) => {
  const a = await openBusPage(newPage, testPageUrl);
  const b = await openBusPage(newPage, testPageUrl);
  await call(a, "publish", "ws-1");
  await waitFor(async () => (await call(b, "received")).length > 0);
  // Give the second transport time to arrive too.
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await call(b, "received"), [
    { type: "spatial-links-updated", workspaceId: "ws-1" },
  ]);
  assert.deepEqual(await call(a, "received"), []);
});

test("the 1,025th remembered id evicts the first", async ({ newPage, testPageUrl }) => {
  const a = await openBusPage(newPage, testPageUrl);
  const b = await openBusPage(newPage, testPageUrl);
  const envelope = (n) => ({
    senderId: "other",
    id: `other:${n}`,
    message: { type: "workspace-state-updated", workspaceId: `w${n}` },
  });
  const first = [];
  for (let n = 1; n <= 1024; n++) first.push(envelope(n));
  await call(a, "postRaw", [...first, envelope(1)]);
  await waitFor(async () => (await call(b, "received")).length >= 1024);
  await new Promise((r) => setTimeout(r, 200));
  assert.equal((await call(b, "received")).length, 1024);
  await call(a, "postRaw", [envelope(1025), envelope(1)]);
  await waitFor(async () => (await call(b, "received")).length >= 1026);
  const got = await call(b, "received");
  assert.deepEqual(got.at(-1), { type: "workspace-state-updated", workspaceId: "w1" });
});

test("a pop-out revision is written exactly once when its flush races the main window's replay", async ({
  newPage,
  testPageUrl,
}) => {
  const popout = await openBusPage(newPage, testPageUrl);
  const main = await openBusPage(newPage, testPageUrl);
  assert.equal(await call(popout, "popoutEdit", "pop-1"), true);
  assert.ok(await call(main, "journal", "pop-1"));
  const [popoutPuts, replay] = await Promise.all([
    call(popout, "popoutFlush"),
    call(main, "mainReplay", "pop-1"),
  ]);
  assert.equal(popoutPuts + replay.strokePuts, 1);
  assert.deepEqual(replay.targets, ["board:doc1"]);
  assert.deepEqual(await call(main, "rowCount"), { strokes: 1, queued: 1 });
  assert.equal(await call(main, "journal", "pop-1"), null);
});

test("a store change in one window reaches the other window's store over the bus", async ({
  newPage,
  testPageUrl,
}) => {
  const open = async () => {
    const page = await newPage();
    await page.goto(testPageUrl("windows.html"));
    assert.equal(await pageResult(page), "ready");
    return page;
  };
  const a = await open();
  const b = await open();
  assert.equal(await call(a, "addNote", "n1", "第一条"), true);
  // No explicit flush: the store writes on its own schedule and says so on the bus.
  await waitFor(async () => (await call(b, "notes")).length > 0);
  assert.deepEqual(await call(b, "notes"), [["n1", "第一条"]]);
  assert.equal(await call(b, "addNote", "n2", "回复"), true);
  await waitFor(async () => (await call(a, "notes")).length > 1);
  assert.deepEqual(await call(a, "notes"), [
    ["n1", "第一条"],
    ["n2", "回复"],
  ]);
});
