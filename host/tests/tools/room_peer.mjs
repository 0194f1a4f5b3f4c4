// A Chromium device of the owner beside a host test: the same account on the
// stand-in's own address, driven from its main screen. It tells the test what
// it reached as JSON lines on stdout and waits for the test's word as files
// `<name>.json` in its folder, so each side moves only when the other is there.
//
// VELTO_ROOM_PEER: {flow, url, controlToken, account, phone, name, dir}; flow
// "owner" is a second device of the owner, "guest-link" the owner who hands
// a password edit link to a guest.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchChromium } from "../../../web/tests/e2e/support/browser.mjs";
import { cdpPen } from "../../../web/tests/e2e/support/cdpPen.mjs";
import { ownerDevices } from "../../../web/tests/e2e/support/ownerDevices.mjs";

const setup = JSON.parse(process.env.VELTO_ROOM_PEER ?? "{}");
const standIn = {
  url: setup.url,
  control: async (path, init = {}) => {
    const response = await fetch(`${setup.url}/__control/${path}`, {
      ...init,
      headers: { "X-Control-Token": setup.controlToken, ...init.headers },
    });
    return response.json();
  },
};
const devices = ownerDevices(standIn);

const say = (step, data = {}) => process.stdout.write(`${JSON.stringify({ step, ...data })}\n`);

/** The test's word `name`, waited for (ten minutes at most: the test ends first). */
async function word(name) {
  const file = join(setup.dir, `${name}.json`);
  for (let i = 0; i < 12_000; i++) {
    if (existsSync(file)) {
      const text = readFileSync(file, "utf8");
      if (text.endsWith("\n")) return JSON.parse(text);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`the test never said ${name}`);
}

/** Pixels darker than the paper over the whole canvas, read from a screenshot. */
async function inkOnCanvas(page) {
  const box = await devices.canvasOf(page).boundingBox();
  const shot = await page.screenshot({ clip: box });
  return page.evaluate(async (b64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const g = canvas.getContext("2d");
    g.drawImage(image, 0, 0);
    const { data } = g.getImageData(0, 0, image.width, image.height);
    let dark = 0;
    for (let i = 0; i < data.length; i += 4)
      if (data[i] + data[i + 1] + data[i + 2] < 300) dark += 1;
    return dark;
  }, shot.toString("base64"));
}

// Another device of the owner: the host's stroke arrives and paints, its own goes back.
async function ownerFlow(context) {
  const { a, workspaceId, shareId } = await devices.startSharedWorkspace(context, setup);
  const title = (await devices.readTable(a, "documents")).find((d) => d.id === workspaceId)?.title;
  const [first] = await devices.strokeIds(a);
  await devices.openWorkspaceCard(a);
  say("shared", { workspaceId, shareId, title, first });

  // The host is in the room: what the canvas shows before its stroke.
  await word("host-in");
  const baseline = await inkOnCanvas(a);
  say("baseline", { ink: baseline });

  const { stroke } = await word("host-drew");
  await devices.until(a, "the host's stroke stored", async () =>
    (await devices.strokeIds(a)).includes(stroke),
  );
  say("arrived");
  let ink = 0;
  await devices.until(a, "the host's stroke painted", async () => {
    ink = await inkOnCanvas(a);
    return ink > baseline + 20;
  });
  say("painted", { ink });

  await word("draw");
  const before = await devices.strokeIds(a);
  await devices.draw(a, { x: 300, y: 420 });
  await devices.until(
    a,
    "the own stroke stored",
    async () => (await devices.strokeIds(a)).length > before.length,
  );
  const own = (await devices.strokeIds(a)).find((id) => !before.includes(id));
  say("drew", { stroke: own });
}

// The owner with a password edit link made by the share client's create; the guest draws into his database.
async function guestLinkFlow(context) {
  await standIn.control("accounts", {
    method: "POST",
    body: JSON.stringify({ id: setup.account, name: setup.name, phone: `+86${setup.phone}`, password: "pw" }),
    headers: { "Content-Type": "application/json" },
  });
  const a = await devices.openApp(context);
  const seen = devices.watchToken(a);
  await devices.signInBySms(a, setup.phone, setup.name);
  await a.getByRole("button", { name: "新建工作区" }).first().click();
  await devices.canvasOf(a).waitFor();
  await devices.draw(a, { x: 120, y: 140 });
  await devices.until(a, "the first stroke stored", async () => (await devices.strokeIds(a)).length === 1);
  await devices.syncOnce(a, setup.name);
  const workspaceId = (await devices.readTable(a, "documents")).find(
    (d) => d.kind === "board" && !d.parentWorkspaceId && d.workspace,
  )?.id;
  const created = await fetch(`${setup.url}/api/shares`, {
    method: "POST",
    headers: {
      Authorization: `Bearer ${seen.token}`,
      "Content-Type": "application/json",
      "X-Requested-With": "Velto",
    },
    body: JSON.stringify({
      workspaceId,
      permission: "edit",
      allowMathOcr: false,
      expiresInHours: null,
      password: setup.linkPassword,
    }),
  }).then((r) => r.json());
  const [first] = await devices.strokeIds(a);
  await devices.openWorkspaceCard(a);
  say("shared", { workspaceId, shareId: created.share.id, token: created.token, first });

  await word("guest-in");
  const before = await devices.strokeIds(a);
  // Pressed and moving: the guest sees the stroke and the cursor while the pen is still down.
  const box = await devices.canvasOf(a).boundingBox();
  const pen = await cdpPen(a);
  const [x0, y0] = [box.x + 300, box.y + 260];
  await pen("mouseMoved", x0, y0);
  await pen("mousePressed", x0, y0);
  for (let i = 1; i <= 10; i++) await pen("mouseMoved", x0 + i * 8, y0 + (i % 2) * 10);
  say("holding");
  await word("release");
  await pen("mouseReleased", x0 + 80, y0);
  await devices.until(a, "the owner's stroke stored", async () => (await devices.strokeIds(a)).length > before.length);
  say("drew", { stroke: (await devices.strokeIds(a)).find((id) => !before.includes(id)) });

  const { stroke } = await word("guest-drew");
  await devices.until(a, "the guest's stroke in the owner's database", async () =>
    (await devices.strokeIds(a)).includes(stroke),
  );
  const row = (await devices.readTable(a, "strokes")).find((s) => s.id === stroke);
  say("arrived", { authorName: row?.authorName ?? null, authorUserId: row?.authorUserId ?? null });

  // The guest follows: the owner zooms in over his canvas.
  await word("zoom");
  const view = await devices.canvasOf(a).boundingBox();
  await a.mouse.move(view.x + view.width / 2, view.y + view.height / 2);
  for (let i = 0; i < 4; i++) {
    await a.mouse.wheel(0, -240);
    await a.waitForTimeout(120);
  }
  say("zoomed");

  // The laser, from the pen box as a capsule bar: the active slot's tools, "激光笔" at its largest size.
  await word("laser");
  await a.getByRole("button", { name: "更多工具与笔盒设置" }).click();
  await a.getByRole("button", { name: "切换胶囊笔条" }).click();
  const slot = a.locator(".vel-capsule-slot[data-wheel-slot][aria-pressed='true']");
  await slot.click();
  const grid = a.getByRole("group", { name: "更换槽位功能" });
  await grid.getByRole("tab", { name: "工具" }).click();
  await grid.getByRole("button", { name: "激光笔" }).click();
  await a.getByLabel("激光尺寸").fill("20");
  await slot.click();
  await grid.waitFor({ state: "detached" });
  // A pass ends held still at the canvas's centre, where a trail lasts 1.8 s: repeated until seen.
  const canvas = await devices.canvasOf(a).boundingBox();
  const [ex, ey] = [Math.round(canvas.x + canvas.width / 2), Math.round(canvas.y + canvas.height / 2)];
  const laserSeen = join(setup.dir, "laser-seen.json");
  for (let pass = 0; pass < 60 && !existsSync(laserSeen); pass++) {
    await pen("mouseMoved", ex - 120, ey);
    await pen("mousePressed", ex - 120, ey);
    for (let i = 1; i <= 12; i++) await pen("mouseMoved", ex - 120 + i * 10, ey);
    await a.waitForTimeout(1000);
    await pen("mouseReleased", ex, ey);
    await a.waitForTimeout(100);
  }
  say("lasered", { seen: existsSync(laserSeen) });
}

const browser = await launchChromium();
try {
  const context = await browser.newContext();
  context.on("page", (page) =>
    page.on("pageerror", (error) => say("page-error", { text: String(error) })),
  );
  await (setup.flow === "guest-link" ? guestLinkFlow : ownerFlow)(context);
  await word("done");
} catch (error) {
  say("failed", { error: String(error?.stack ?? error) });
} finally {
  await browser.close();
}
