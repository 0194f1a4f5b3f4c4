// The owner's room from the main screen: two browser profiles of one account
// open a workspace that has a share link; a stroke drawn on one reaches the
// other through the room before either runs a sync, and a rotated link
// brings the room back for the same share.
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { newTierContext } from "./support/tiers.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const control = (path, body) =>
  standIn.control(path, {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "Content-Type": "application/json" },
  });

async function openApp(context) {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(`${standIn.url}/`);
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  return page;
}

async function signInBySms(page, phone, name) {
  const dialog = page.getByRole("dialog", { name: "登录 Tarvik ID" });
  await dialog.waitFor({ timeout: 5000 }).catch(() => {});
  if (!(await dialog.isVisible()))
    await page.getByRole("button", { name: "登录 Tarvik ID" }).click();
  await dialog.getByRole("radio", { name: "手机短信" }).click();
  await dialog.getByLabel("手机号").fill(phone);
  await dialog.getByRole("button", { name: "获取验证码" }).click();
  await dialog.getByRole("button", { name: /秒后重发$/ }).waitFor();
  const code = (await standIn.control("sms"))[`+86${phone}`];
  await dialog.getByLabel("短信验证码").fill(code);
  await dialog.getByRole("button", { name: "登录", exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  await page.getByRole("button", { name: `账户 ${name}` }).waitFor();
}

const readTable = (page, table) =>
  page.evaluate(
    (table) =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("VeltoDB");
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const all = db.transaction(table).objectStore(table).getAll();
          all.onsuccess = () => {
            resolve(all.result);
            db.close();
          };
        };
      }),
    table,
  );

const until = async (page, what, check, tries = 1200) => {
  for (let i = 0; i < tries; i++) {
    if (await check()) return;
    await page.waitForTimeout(50);
  }
  throw new Error(`timed out waiting for ${what}`);
};

const canvasOf = (page) => page.locator(".study-workspace .vel-canvas").first();

async function openWorkspaceCard(page) {
  const back = page.getByRole("button", { name: "返回书架" });
  if (await back.isVisible()) await back.click();
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  await page
    .getByRole("button", { name: /^打开 未命名工作区/ })
    .first()
    .click();
  await canvasOf(page).waitFor();
}

async function draw(page, at) {
  let box = null;
  await until(page, "the canvas", async () => (box = await canvasOf(page).boundingBox()) !== null);
  const pen = await cdpPen(page);
  const x0 = box.x + at.x;
  const y0 = box.y + at.y;
  await pen("mouseMoved", x0, y0);
  await pen("mousePressed", x0, y0);
  for (let i = 1; i <= 10; i++) await pen("mouseMoved", x0 + i * 8, y0 + (i % 2) * 10);
  await pen("mouseReleased", x0 + 80, y0);
}

/** Dark pixels of the canvas inside a box around a drawing spot. */
async function inkAround(page, at) {
  let box = null;
  await until(page, "the canvas", async () => (box = await canvasOf(page).boundingBox()) !== null);
  const shot = await page.screenshot({
    clip: { x: box.x + at.x - 10, y: box.y + at.y - 15, width: 110, height: 40 },
  });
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

const strokeIds = async (page) => (await readTable(page, "strokes")).map((s) => s.id).sort();
/** The account token as the page sends it to the sync server. */
function watchToken(page) {
  const seen = { token: "" };
  page.on("request", (request) => {
    const header = request.headers().authorization;
    if (header?.startsWith("Bearer ") && request.url().startsWith(standIn.url))
      seen.token = header.slice(7);
  });
  return seen;
}

test(
  "a stroke on one device of the owner paints on the other through the room, before any sync run",
  async ({ browser, context, tier, pageErrors }) => {
    const account = `owner-${tier}`;
    const phone = tier === "full" ? "13900139001" : "13900139002";
    const name = tier === "full" ? "沈周" : "宋晴";
    await control("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const a = await openApp(context);
    const seen = watchToken(a);
    await signInBySms(a, phone, name);
    await a.getByRole("button", { name: "新建工作区" }).first().click();
    await canvasOf(a).waitFor();
    await draw(a, { x: 120, y: 140 });
    await until(a, "the first stroke stored", async () => (await strokeIds(a)).length === 1);
    // The workspace reaches the server once, so the other device can open it.
    await a.getByRole("button", { name: "返回书架" }).click();
    await a.getByRole("button", { name: `账户 ${name}` }).click();
    await a.getByRole("button", { name: "立即同步" }).click();
    await until(a, "the push", async () => (await readTable(a, "syncOpsV2")).length === 0);

    const workspaceId = (await readTable(a, "documents")).find(
      (d) => d.kind === "board" && !d.parentWorkspaceId && d.workspace,
    )?.id;
    const authToken = seen.token;
    assert.ok(authToken && workspaceId, "signed in with a workspace");
    const created = await fetch(`${standIn.url}/api/shares`, {
      method: "POST",
      headers: {
        Authorization: `Bearer ${authToken}`,
        "Content-Type": "application/json",
        "X-Requested-With": "Velto",
      },
      body: JSON.stringify({
        workspaceId,
        permission: "edit",
        allowMathOcr: false,
        expiresInHours: null,
      }),
    }).then((r) => r.json());
    const shareId = created.share.id;
    await control("room/shares", {
      token: created.token,
      shareId,
      workspaceId,
      ownerUserId: account,
      permission: "edit",
    });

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
      await control("room/rotate", { shareId, token: `${created.token}-rotated` });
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
