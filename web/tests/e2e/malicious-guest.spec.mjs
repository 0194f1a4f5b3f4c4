// A guest that does not run our client: a Python program (Debian's
// python3-websockets) unlocks a password link for its session token and
// sends the room what it likes, while the stand-in room relays without its
// own checks. The owner in Chromium, from the main screen, must keep his rows,
// queue and versions for every operation he may not take, and take the one he
// may.
import { spawn } from "node:child_process";
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { startStandIn } from "./support/standIn.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const {
  control,
  openApp,
  signInBySms,
  readTable,
  until,
  openWorkspaceCard,
  draw,
  strokeIds,
  watchToken,
  syncOnce,
  canvasOf,
} = ownerDevices(standIn);

// The Debian interpreter, whose packages hold the websockets module.
const PYTHON = "/usr/bin/python3";
const GUEST = "web/tests/e2e/support/room_guest.py";
const PASSWORD = "guest-pw-2026";
const CONTENT = new Set(["strokes", "notes", "clips", "images", "docRefs", "pageFrames"]);

/** Runs the Python guest over the steps; answers its JSON lines. */
function runGuest(token, steps) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      PYTHON,
      [GUEST, `--server=${standIn.url}`, `--token=${token}`, `--password=${PASSWORD}`],
      { stdio: ["pipe", "pipe", "pipe"] },
    );
    let out = "";
    let err = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    child.stderr.on("data", (chunk) => (err += chunk));
    child.on("error", reject);
    child.on("exit", (code) =>
      code === 0
        ? resolve(
            out
              .trim()
              .split("\n")
              .map((line) => JSON.parse(line)),
          )
        : reject(new Error(`the Python guest ended with ${code}: ${err}`)),
    );
    child.stdin.end(JSON.stringify(steps));
  });
}

const strokeValue = (targetId, id, extra = {}) => ({
  id,
  targetId,
  layerId: "base",
  createdAt: Date.now(),
  updatedAt: Date.now(),
  cluster_id: null,
  bbox: { minX: 10, minY: 10, maxX: 90, maxY: 20 },
  brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1, smoothing: 0.5 },
  points: [
    { x: 10, y: 10, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 },
    { x: 90, y: 20, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 16 },
  ],
  ...extra,
});
const putStroke = (documentId, targetId, id, extra) => ({
  op: {
    documentId,
    collection: "strokes",
    entityId: id,
    action: "put",
    value: strokeValue(targetId, id, extra),
  },
});

test(
  "a guest's own program cannot change the owner's workspace beyond what its link allows",
  async ({ context, tier }) => {
    const account = `intruded-${tier}`;
    const phone = tier === "full" ? "13900139021" : "13900139022";
    const name = tier === "full" ? "严守" : "秦防";
    await control("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const a = await openApp(context);
    const seen = watchToken(a);
    const consoleLines = [];
    a.on("console", (m) => consoleLines.push(m.text()));
    await signInBySms(a, phone, name);
    await a.getByRole("button", { name: "新建工作区" }).first().click();
    await canvasOf(a).waitFor();
    await draw(a, { x: 120, y: 140 });
    await until(a, "the first stroke stored", async () => (await strokeIds(a)).length === 1);
    const workspace = async () =>
      (await readTable(a, "documents")).find(
        (d) => d.kind === "board" && !d.parentWorkspaceId && d.workspace,
      );
    const workspaceId = (await workspace()).id;
    const targetId = (await workspace()).workspace.resources.find(
      (r) => r.kind === "canvas",
    ).targetId;

    // The owner's sharing as "免登录游客可查看" with a password and his layer protected.
    const api = (path, method, body) =>
      fetch(`${standIn.url}${path}`, {
        method,
        headers: {
          Authorization: `Bearer ${seen.token}`,
          "Content-Type": "application/json",
          "X-Requested-With": "Velto",
        },
        body: JSON.stringify(body),
      }).then((r) => r.json());
    const policy = await api(`/api/workspaces/${workspaceId}/share-policy`, "PUT", {
      link_access: "public_view",
      allow_fork_export: true,
      protect_owner_layer: true,
      expires_at: null,
      password: PASSWORD,
    });
    const token = policy.share_token;
    assert.ok(token, "the standing link's token");
    const listShare = () =>
      fetch(`${standIn.url}/api/shares?workspaceId=${encodeURIComponent(workspaceId)}`, {
        headers: { Authorization: `Bearer ${seen.token}` },
      }).then((r) => r.json());
    const shareId = (await listShare()).share.id;
    const ownerInRoom = async () =>
      ((await control("room/state", { shareId })).participants ?? []).some(
        (p) => p.role === "owner",
      );

    // His own layer in the shared workspace, synced so that the room and the guest know it.
    await openWorkspaceCard(a);
    await until(a, "the owner in the room", ownerInRoom);
    await a.getByRole("button", { name: "图层" }).click();
    await a.getByRole("button", { name: "新建图层" }).click();
    await until(a, "the owner's layer stored", async () =>
      ((await workspace()).layers ?? []).some((l) => l.ownerUserId === account),
    );
    const ownerLayer = (await workspace()).layers.find((l) => l.ownerUserId === account).id;
    await a.keyboard.press("Escape");
    await syncOnce(a, name);
    await openWorkspaceCard(a);
    await until(a, "the owner back in the room", ownerInRoom);

    try {
      await control("room/switches", { shareId, switches: { relayUnchecked: true } });
      // No sync run may carry anything from here: only the room could change his tables.
      await standIn.addFault({ path: "/api/sync/ops", status: 503, times: 100_000 });
      const tables = async () => ({
        strokes: await strokeIds(a),
        documents: (await readTable(a, "documents"))
          .map((d) =>
            JSON.stringify([
              d.id,
              d.trashedAt ?? null,
              d.parentWorkspaceId ?? null,
              (d.layers ?? []).map((l) => l.id),
            ]),
          )
          .sort(),
        queue: (await readTable(a, "syncOpsV2"))
          .filter((o) => CONTENT.has(o.collection))
          .map((o) => `${o.collection}/${o.entityId}`)
          .sort(),
        versions: (await readTable(a, "syncVersions")).map((v) => JSON.stringify(v)).sort(),
      });
      // The room took each of them (relayed to the owner), whether its own checks passed or not.
      const relayed = async (opIds) => {
        const events = (await control("room/state", { shareId })).events ?? [];
        const seenIds = new Set(events.filter((e) => e.event === "op").map((e) => e.opId));
        return opIds.every((id) => seenIds.has(id));
      };

      const setPermission = (permission) => api(`/api/shares/${shareId}`, "PATCH", { permission });

      const refused = [
        {
          permission: "view",
          steps: [
            putStroke(workspaceId, targetId, "under-view"),
            {
              op: {
                documentId: workspaceId,
                collection: "documents",
                entityId: workspaceId,
                action: "delete",
              },
            },
          ],
        },
        {
          permission: "edit",
          steps: [
            putStroke("intruder-doc", "board:intruder-doc", "outside"),
            {
              op: {
                documentId: "intruder-doc",
                collection: "documents",
                entityId: "intruder-doc",
                action: "put",
                value: {
                  id: "intruder-doc",
                  kind: "board",
                  title: "闯入",
                  parentWorkspaceId: null,
                },
              },
            },
            {
              op: {
                documentId: workspaceId,
                collection: "documents",
                entityId: workspaceId,
                action: "delete",
              },
            },
            putStroke(workspaceId, targetId, "on-owner-layer", { layerId: ownerLayer }),
            putStroke(workspaceId, targetId, "malformed", { points: "not points", brush: null }),
          ],
        },
      ];
      for (const { permission, steps } of refused) {
        // The link is "view" as the owner saved it; "edit" comes from the owner's change.
        if (permission === "edit") {
          await setPermission(permission);
          await a.waitForTimeout(500);
        }
        const before = await tables();
        const lines = await runGuest(token, steps);
        assert.equal(lines[0].welcome.permission, permission, "the guest's rights in the room");
        assert.deepEqual(
          lines.slice(1).map((l) => l.answer),
          steps.map(() => "op-ack"),
          "the room relayed every one of them",
        );
        const opIds = lines.slice(1).map((l) => l.opId);
        await until(a, "the room's relay", () => relayed(opIds));
        await a.waitForTimeout(1500);
        const after = await tables();
        const changed = Object.keys(before).filter(
          (k) => JSON.stringify(after[k]) !== JSON.stringify(before[k]),
        );
        assert.deepEqual(
          after,
          before,
          `nothing of the owner's changed under ${permission}; changed: ${changed
            .map((k) => `${k} ${JSON.stringify(before[k])} -> ${JSON.stringify(after[k])}`)
            .join("; ")}; his layer ${ownerLayer}, documents ${JSON.stringify(after.documents)}`,
        );
      }

      // What the link allows does land: a collaboration layer of the guest's, then a stroke on it.
      const layered = await runGuest(token, [
        {
          addLayer: {
            id: "custom:guest-layer",
            name: "访客图层",
            visible: true,
            locked: false,
            opacity: 1,
            visibility: "shared",
          },
        },
      ]);
      assert.deepEqual([layered[1].answer, layered[1].code ?? null], ["op-ack", null]);
      await until(a, "the owner still in the room", ownerInRoom);
      await a.waitForTimeout(1000);
      const lines = await runGuest(token, [
        putStroke(workspaceId, targetId, "allowed", { layerId: "custom:guest-layer" }),
      ]);
      assert.deepEqual([lines[1].answer, lines[1].code ?? null], ["op-ack", null]);
      await until(a, "the guest's stroke", async () =>
        (await strokeIds(a)).includes("allowed"),
      ).catch((error) => {
        throw new Error(`${error.message}; the page said: ${consoleLines.slice(-30).join(" | ")}`);
      });
      const row = (await readTable(a, "strokes")).find((s) => s.id === "allowed");
      assert.match(row.authorUserId, /^guest:/);
      assert.equal(row.layerId, "custom:guest-layer");
    } finally {
      await standIn.control("faults", { method: "DELETE" });
      await standIn.control("room/switches", { method: "DELETE" });
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000, signIn: true },
);
