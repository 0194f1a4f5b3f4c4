// The room bridge in Chromium over the real store and IndexedDB, with a
// scripted room: what it accepts, what it sends and in which order, and what
// it does with the room's acknowledgements and refusals.
import { assert, pageResult, test } from "./harness.mjs";

const OWNER = { clientId: "owner-2", nickname: "房主", color: "#112233", role: "owner" };
const GUEST = { clientId: "guest-c", nickname: "访客", color: "#445566", role: "collaborator" };
const PEOPLE = [{ clientId: "me", nickname: "我", color: "#778899", role: "owner" }, OWNER, GUEST];

async function openBridge(newPage, testPageUrl, mode, permission) {
  const page = await newPage();
  await page.goto(testPageUrl("room-bridge.html"));
  const fixture = await pageResult(page, 30_000);
  const call = (name, ...args) =>
    page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  await call("start", mode, permission);
  return { page, fixture, call };
}

test("validateRoomOp keeps every operation inside the workspace's untrashed documents", async ({
  newPage,
  testPageUrl,
}) => {
  const { fixture, call } = await openBridge(newPage, testPageUrl, "owner", "edit");
  const result = await call("validateTable");
  const expected = {
    "stroke on the workspace canvas": { target: fixture.target },
    "stroke of another workspace": null,
    "stroke whose target is another document": null,
    "stroke on a trashed child": null,
    "existing stroke moved away": null,
    "value id differs": null,
    "no opId": null,
    "timestamp not finite": null,
    "unknown action": null,
    "stroke delete": { previousTarget: fixture.target },
    "stroke patch of the existing": { previousTarget: fixture.target, target: fixture.target },
    "stroke patch of a missing one": null,
    "note patch": null,
    "page frame without docId": null,
    "delete of the workspace": null,
    "workspace put under a parent": null,
    "child put of another workspace": null,
    "link of the workspace": {},
    "link to a trashed document": null,
    "link filed under a document": null,
    folder: null,
  };
  assert.deepEqual(result, expected);
});

test("a received operation at or below the applied cursor is ignored", async ({
  newPage,
  testPageUrl,
}) => {
  const { call } = await openBridge(newPage, testPageUrl, "owner", "edit");
  await call("join", { cursor: 10 }, PEOPLE);
  await call("setCursor", 10);
  const old = await call("strokePut", "old", {}, 10);
  const fresh = await call("strokePut", "fresh", {}, 11);
  await call("receive", [
    { op: old, clientId: OWNER.clientId },
    { op: fresh, clientId: OWNER.clientId },
  ]);
  assert.equal(await call("row", "old"), null);
  assert.ok(await call("row", "fresh"), (await call("logs")).join("\n"));
});

test("a room stroke from a pen without tilt, pressure or time lands with them filled", async ({
  newPage,
  testPageUrl,
}) => {
  const { call } = await openBridge(newPage, testPageUrl, "owner", "edit");
  await call("join", { cursor: 0 }, PEOPLE);
  // As the d1 decoder gives them: absent fields left out.
  const points = [
    { x: 10, y: 10 },
    { x: 40, y: 12, pressure: 0.7, timestamp: 20 },
    { x: 80, y: 14 },
  ];
  const op = await call("strokePut", "untilted", { points }, 1);
  await call("receive", [{ op, clientId: OWNER.clientId }]);
  const row = await call("row", "untilted");
  assert.ok(row, (await call("logs")).join("\n"));
  assert.deepEqual(row.points, [
    { x: 10, y: 10, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
    { x: 40, y: 12, pressure: 0.7, tiltX: 0, tiltY: 0, timestamp: 20 },
    { x: 80, y: 14, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 20 },
  ]);
});

test("a guest re-reads the bootstrap after a truncated catch-up, not after a complete one", async ({
  newPage,
  testPageUrl,
}) => {
  const { call } = await openBridge(newPage, testPageUrl, "guest", "edit");
  assert.equal(await call("connectFromHydrated", 7), 7);
  assert.equal((await call("join", { cursor: 9, catchUpTruncated: true }, PEOPLE)).bootstraps, 1);
  await call("start", "guest", "edit");
  await call("connectFromHydrated", 7);
  assert.equal((await call("join", { cursor: 9 }, PEOPLE)).bootstraps, 0);
});

test("OWNER_LAYER_PROTECTED: the owner gets the notice only, a guest one new layer once", async ({
  newPage,
  testPageUrl,
}) => {
  const { call } = await openBridge(newPage, testPageUrl, "owner", "edit");
  await call("join", {}, PEOPLE);
  const layers = await call("layers");
  const owner = await call("roomError", { code: "OWNER_LAYER_PROTECTED" });
  assert.equal(owner.notice, "原稿层已受保护，已切换到新的公共协作层。");
  assert.equal(owner.layers, layers, "the owner keeps his layers");
  await call("start", "guest", "edit");
  await call("join", {}, PEOPLE);
  const first = await call("roomError", { code: "OWNER_LAYER_PROTECTED" });
  const second = await call("roomError", { code: "OWNER_LAYER_PROTECTED" });
  assert.equal(first.notice, "原稿层已受保护，已切换到新的公共协作层。");
  assert.ok(first.layers > layers, "a guest switches to a new layer");
  assert.equal(second.layers, first.layers, "and only once");
});

test("twelve drawn strokes go out in opId order behind a full window of 32", async ({
  newPage,
  testPageUrl,
}) => {
  const { call } = await openBridge(newPage, testPageUrl, "owner", "edit");
  await call("join", {}, PEOPLE);
  await call("occupyWindow", 25);
  const { queued, drawn } = await call("drawStrokes", 12);
  assert.equal(drawn.length, 12);
  assert.ok(queued.length >= 12 && queued.length < 25, `queued: ${queued.length}`);
  const room = 32 - 25;
  assert.deepEqual(await call("sentIds"), queued.slice(0, room), "what fits in the window");
  const sent = await call("freeWindow", 25);
  assert.deepEqual(sent.slice(0, queued.length), queued, "the rest follow on send-ready, in order");
  assert.deepEqual(sent, [...sent].sort(), "and later edits after them");
  await call("ackAll");
  const after = new Set((await call("snapshotTables")).queue);
  assert.ok(
    queued.every((id) => after.has(id)),
    "acknowledged, they stay queued for the owner's push",
  );
});

test("a room stroke for a surface mid-erase lands after the erase is committed", async ({
  newPage,
  testPageUrl,
}) => {
  const { call } = await openBridge(newPage, testPageUrl, "owner", "edit");
  await call("join", {}, PEOPLE);
  const op = await call("strokePut", "room-1", {}, 1);
  const run = await call("eraseWhileReceiving", { op, clientId: OWNER.clientId });
  assert.equal(run.stored, true);
  assert.ok(!run.duringErase.includes("room-1"), `during erase: ${run.duringErase}`);
  assert.equal(run.committed, true);
  assert.ok(run.afterCommit.includes("room-1"), `after commit: ${run.afterCommit}`);
  assert.ok(!run.afterCommit.includes("erased"), "the erase itself holds");
});

test("relay unchecked: a guest's op under view changes nothing; a forged author lands as stamped", async ({
  newPage,
  testPageUrl,
}) => {
  const { call } = await openBridge(newPage, testPageUrl, "owner", "view");
  await call("join", { permission: "view" }, PEOPLE);
  const before = await call("snapshotTables");
  const sneaky = await call("strokePut", "sneaky", {}, 3);
  await call("receive", [{ op: sneaky, clientId: GUEST.clientId }]);
  assert.deepEqual(await call("snapshotTables"), before);

  await call("start", "owner", "edit");
  await call("join", { permission: "edit" }, PEOPLE);
  const forged = await call(
    "strokePut",
    "forged",
    { authorUserId: "owner-1", authorName: "房主", via: "mcp" },
    4,
  );
  await call("receive", [
    { op: { ...forged, authorUserId: "guest-7", authorName: "访客七" }, clientId: GUEST.clientId },
  ]);
  const row = await call("row", "forged");
  assert.equal(row.authorUserId, "guest-7");
  assert.equal(row.authorName, "访客七");
  assert.equal(row.via, undefined);
});

test("a guest's stroke too large for the room stays queued and says it was not shared", async ({
  newPage,
  testPageUrl,
}) => {
  const { call } = await openBridge(newPage, testPageUrl, "guest", "edit");
  await call("join", {}, PEOPLE);
  await call("markTooLarge", "drawn-0");
  const { drawn } = await call("drawStrokes", 1);
  assert.equal(drawn.length, 1);
  assert.equal(await call("notice"), "笔画数据超出实时消息限制，未能共享。");
  assert.ok(!(await call("sentIds")).includes(drawn[0]));
  const { drawn: still } = await call("drawStrokes", 0);
  assert.deepEqual(still, drawn, "it stays queued");
});
