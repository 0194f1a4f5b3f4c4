// The owner's room from the main screen: two browser profiles of one account
// open a workspace that has a share link; a stroke drawn on one reaches the
// other through the room before either runs a sync, and a rotated link
// brings the room back for the same share.
import WebSocket from "ws";
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { newTierContext } from "./support/tiers.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const {
  control,
  openApp,
  signInBySms,
  readTable,
  until,
  openWorkspaceCard,
  draw,
  inkAround,
  strokeIds,
  startSharedWorkspace,
} = ownerDevices(standIn);

test(
  "a stroke on one device of the owner paints on the other through the room, before any sync run",
  async ({ browser, context, tier, pageErrors }) => {
    const account = `owner-${tier}`;
    const phone = tier === "full" ? "13900139001" : "13900139002";
    const name = tier === "full" ? "沈周" : "宋晴";
    const { a, shareId, token } = await startSharedWorkspace(context, { account, phone, name });

    const otherContext = await newTierContext(browser, tier);
    otherContext.on("page", (page) => page.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const b = await openApp(otherContext);
      await signInBySms(b, phone, name);
      await openWorkspaceCard(b);
      await until(b, "the workspace downloaded", async () => (await strokeIds(b)).length === 1);
      await openWorkspaceCard(a);
      const joined = async () =>
        (await control("room/state", { shareId })).participants?.length ?? 0;
      await until(a, "both devices in the room", async () => (await joined()) === 2);

      // From here no sync run can carry anything: the server refuses every push and pull.
      await standIn.addFault({ path: "/api/sync/ops", status: 503, times: 100_000 });
      const spot = { x: 300, y: 260 };
      const inkBefore = await inkAround(b, spot);
      await draw(a, spot);
      await until(a, "A's stroke stored", async () => (await strokeIds(a)).length === 2);
      await until(b, "A's stroke on B", async () => (await strokeIds(b)).length === 2);
      assert.deepEqual(await strokeIds(b), await strokeIds(a));
      await until(
        b,
        "A's stroke painted on B",
        async () => (await inkAround(b, spot)) > inkBefore + 20,
      );

      // B's stroke comes back the same way.
      const back = { x: 300, y: 420 };
      const inkA = await inkAround(a, back);
      await draw(b, back);
      await until(a, "B's stroke painted on A", async () => (await inkAround(a, back)) > inkA + 20);

      // A rotated link closes the room with "rotated"; the owner's room mounts again.
      const events = async () => (await control("room/state", { shareId })).events ?? [];
      const joinsBefore = (await events()).filter((e) => e.event === "join").length;
      await control("room/rotate", { shareId, token: `${token}-rotated` });
      await until(
        a,
        "the rooms mounted again",
        async () => (await events()).filter((e) => e.event === "join").length >= joinsBefore + 2,
      );
    } finally {
      await standIn.control("faults", { method: "DELETE" });
      await otherContext.close();
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000, signIn: true },
);

const CONTENT = new Set([
  "strokes",
  "notes",
  "clips",
  "images",
  "docRefs",
  "pageFrames",
  "spatialLinks",
]);

/** A guest of the share as a bare socket of its own, straight to the room. */
async function guestSocket(token) {
  const url = new URL(`/api/share/${encodeURIComponent(token)}/ws`, standIn.url);
  url.protocol = "ws:";
  url.searchParams.set("nickname", "访客");
  const socket = new WebSocket(url);
  await new Promise((resolve, reject) => {
    socket.once("message", resolve);
    socket.once("error", reject);
  });
  return socket;
}

const guestStroke = (workspaceId, targetId, id, extra = {}) => ({
  type: "op",
  op: {
    opId: `${String(Date.now()).padStart(16, "0")}-${crypto.randomUUID()}`,
    documentId: workspaceId,
    collection: "strokes",
    entityId: id,
    timestamp: Date.now(),
    action: "put",
    value: {
      id,
      targetId,
      layerId: "base",
      createdAt: Date.now(),
      updatedAt: Date.now(),
      bbox: { minX: 10, minY: 10, maxX: 90, maxY: 20 },
      brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1, smoothing: 0.5 },
      points: [
        { x: 10, y: 10, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
        { x: 90, y: 20, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 16 },
      ],
      ...extra,
    },
  },
});

test(
  "with the room relaying unchecked, the owner still refuses a guest's op under view and keeps the room's author",
  async ({ context, tier }) => {
    const account = `relay-${tier}`;
    const phone = tier === "full" ? "13900139011" : "13900139012";
    const name = tier === "full" ? "许澄" : "程朗";
    const { a, workspaceId, shareId, token } = await startSharedWorkspace(context, {
      account,
      phone,
      name,
    });
    await openWorkspaceCard(a);
    const workspace = (await readTable(a, "documents")).find((d) => d.id === workspaceId);
    const targetId = workspace.workspace.resources.find((r) => r.kind === "canvas").targetId;
    const register = (permission) =>
      control("room/shares", { token, shareId, workspaceId, ownerUserId: account, permission });
    await control("room/switches", { shareId, switches: { relayUnchecked: true } });
    const guest = await guestSocket(token);
    try {
      await until(a, "the owner in the room", async () =>
        ((await control("room/state", { shareId })).participants ?? []).some(
          (p) => p.role === "owner",
        ),
      );
      const tables = async () => ({
        strokes: await strokeIds(a),
        // Opening the workspace queues its document and hand-over record; content is the guest's.
        queue: (await readTable(a, "syncOpsV2"))
          .filter((o) => CONTENT.has(o.collection))
          .map((o) => `${o.collection}/${o.entityId}`)
          .sort(),
        versions: (await readTable(a, "syncVersions")).map((v) => JSON.stringify(v)).sort(),
      });
      await register("view");
      await a.waitForTimeout(300);
      const before = await tables();
      guest.send(JSON.stringify(guestStroke(workspaceId, targetId, "under-view")));
      await until(a, "the room's relay", async () =>
        ((await control("room/state", { shareId })).events ?? []).some(
          (e) => e.event === "op" && e.code === "unchecked",
        ),
      );
      await a.waitForTimeout(1500);
      assert.deepEqual(await tables(), before, "nothing of the owner's changed");

      await register("edit");
      await a.waitForTimeout(300);
      guest.send(
        JSON.stringify(
          guestStroke(workspaceId, targetId, "forged", { authorUserId: account, authorName: name }),
        ),
      );
      await until(a, "the guest's stroke", async () => (await strokeIds(a)).includes("forged"));
      const row = (await readTable(a, "strokes")).find((s) => s.id === "forged");
      assert.match(
        row.authorUserId,
        /^guest:/,
        "the guest's id as the room stamped it, not the owner's",
      );
      assert.equal(row.authorName, "访客", "the name the room stamped");
    } finally {
      guest.close();
      await standIn.control("room/switches", { method: "DELETE" });
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 180_000, signIn: true },
);
