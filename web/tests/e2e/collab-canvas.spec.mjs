// Collaborators on the owner's workspace canvas, from the main screen: a
// second device of the owner joins the room over a plain WebSocket and sends
// its cursor and a laser; the canvas draws the arrow, the name tag and the
// laser's white core where they belong.
import WebSocket from "ws";
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { screenPixels } from "./support/screenPixels.mjs";
import { startStandIn } from "./support/standIn.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const {
  control,
  openApp,
  signInBySms,
  readTable,
  until,
  canvasOf,
  openWorkspaceCard,
  draw,
  watchToken,
  shareWorkspace,
} = ownerDevices(standIn);

const PEER_COLOR = "#E11D48";

function joinAsPeer(shareId, authToken) {
  const query = new URLSearchParams({
    nickname: "远端同学",
    color: PEER_COLOR,
    clientId: "peer-device",
    strokeCodec: "d1",
    token: authToken,
  });
  const url = `${standIn.url.replace(/^http/, "ws")}/api/shares/${shareId}/ws?${query}`;
  const socket = new WebSocket(url);
  return new Promise((resolve, reject) => {
    socket.once("error", reject);
    socket.on("message", (data) => {
      if (JSON.parse(String(data)).type === "welcome") resolve(socket);
    });
  });
}

const near = (data, i, [r, g, b], tolerance = 40) =>
  Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) <= tolerance;
const count = ({ data }, rgb, tolerance) => {
  let n = 0;
  for (let i = 0; i < data.length; i += 4) if (near(data, i, rgb, tolerance)) n++;
  return n;
};
const RED = [0xe1, 0x1d, 0x48];
const WHITE = [255, 255, 255];

test(
  "a collaborator's cursor, name tag and laser are drawn in place on the workspace canvas",
  async ({ context, tier }) => {
    const account = `canvas-owner-${tier}`;
    const phone = tier === "full" ? "13900139011" : "13900139012";
    const name = tier === "full" ? "林安" : "许宁";
    await control("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const a = await openApp(context);
    const seen = watchToken(a);
    await signInBySms(a, phone, name);
    await a.getByRole("button", { name: "新建工作区" }).first().click();
    await canvasOf(a).waitFor();
    await draw(a, { x: 120, y: 140 });
    await until(a, "the stroke stored", async () => (await readTable(a, "strokes")).length === 1);
    await a.getByRole("button", { name: "返回书架" }).click();
    await a.getByRole("button", { name: `账户 ${name}` }).click();
    await a.getByRole("button", { name: "立即同步" }).click();
    await until(a, "the push", async () => (await readTable(a, "syncOpsV2")).length === 0);
    const workspaceId = (await readTable(a, "documents")).find(
      (d) => d.kind === "board" && !d.parentWorkspaceId && d.workspace,
    )?.id;
    assert.ok(seen.token && workspaceId, "signed in with a workspace");
    const { shareId } = await shareWorkspace(seen.token, workspaceId, account);
    await openWorkspaceCard(a);
    const members = async () =>
      (await control("room/state", { shareId })).participants?.length ?? 0;
    await until(a, "the owner in the room", async () => (await members()) === 1);

    const peer = await joinAsPeer(shareId, seen.token);
    try {
      await until(a, "the peer in the room", async () => (await members()) === 2);
      const canvas = canvasOf(a);
      const targetId = await canvas.getAttribute("data-target-id");
      const cursorAt = { x: 200, y: 200 };
      const laserEnd = { x: 420, y: 300 };
      const send = (message) => peer.send(JSON.stringify(message));
      let camera = { x: 0, y: 0, zoom: 1 };
      const world = (p) => ({
        x: (p.x - camera.x) / camera.zoom,
        y: (p.y - camera.y) / camera.zoom,
      });
      const sendAll = () => {
        send({ type: "cursor", targetId, ...world(cursorAt), tool: "gel", active: true });
        const start = world({ x: laserEnd.x - 120, y: laserEnd.y });
        const end = world(laserEnd);
        send({
          type: "laser",
          trailId: `trail-${Date.now()}`,
          targetId,
          strokeColor: PEER_COLOR,
          size: 12 / camera.zoom,
          points: [
            { x: start.x, y: start.y, t: Date.now() - 50 },
            { x: end.x, y: end.y, t: Date.now() },
          ],
        });
      };
      sendAll();
      const overlay = a.locator(".collab-overlay");
      await overlay.locator(".collab-cursor").waitFor();
      await overlay.locator(".collab-laser").waitFor();
      // The camera the overlay really uses, so the pixel regions sit where it draws.
      const transform = await overlay.locator("svg.collab-vel > g").getAttribute("transform");
      const [x, y, zoom] = transform.match(/-?[\d.e+-]+/g).map(Number);
      camera = { x, y, zoom };
      sendAll(); // at the overlay's camera, and fresh so the laser has not faded
      await a.waitForTimeout(120);
      const box = await canvas.boundingBox();

      // The arrow: the participant's colour just inside its tip.
      const arrow = await screenPixels(a, {
        x: box.x + cursorAt.x,
        y: box.y + cursorAt.y,
        width: 14,
        height: 14,
      });
      assert.ok(count(arrow, RED, 60) >= 12, `arrow pixels ${count(arrow, RED, 60)}`);
      // The name tag: dark glass with light text to the right of the arrow.
      const tag = await overlay.locator(".collab-cursor-name").boundingBox();
      assert.equal(await overlay.locator(".collab-cursor-name").textContent(), "远端同学");
      assert.ok(
        tag.x >= box.x + cursorAt.x && tag.x < box.x + cursorAt.x + 40,
        "tag beside the arrow",
      );
      const tagPixels = await screenPixels(a, tag);
      let dark = 0;
      for (let i = 0; i < tagPixels.data.length; i += 4) {
        const [r, g, b] = tagPixels.data.slice(i, i + 3);
        if (r + g + b < 300) dark++;
      }
      assert.ok(dark > (tag.width * tag.height) / 3, `dark tag pixels ${dark}`);
      assert.ok(count(tagPixels, WHITE, 90) > 10, "the nickname's light text");
      // The laser: a white core at its last point inside a ring of its colour.
      const core = await screenPixels(a, {
        x: box.x + laserEnd.x - 1,
        y: box.y + laserEnd.y - 1,
        width: 3,
        height: 3,
      });
      // Without the core the colour's dot, drawn over the white line, would cover this spot.
      assert.ok(near(core.data, 4 * 4, WHITE, 60), "the white core at the last point");
      assert.ok(count(core, WHITE, 60) >= 5, `white core pixels ${count(core, WHITE, 60)}`);
      const ring = await screenPixels(a, {
        x: box.x + laserEnd.x + 3,
        y: box.y + laserEnd.y - 1,
        width: 2,
        height: 3,
      });
      assert.ok(count(ring, RED, 90) >= 4, "the laser's colour around the core");
      // Away from all of it the canvas shows none of the participant's colour.
      const away = await screenPixels(a, { x: box.x + 600, y: box.y + 120, width: 30, height: 30 });
      assert.equal(count(away, RED, 60), 0);
    } finally {
      peer.close();
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000, signIn: true },
);
