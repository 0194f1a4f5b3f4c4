// The guest's side of a share link, on the built front end the stand-in
// serves: an owner shares a workspace from its top bar with a password, two
// guests open the copied address, join with a nickname and watch the owner's
// stroke arrive; the landing's answers to a wrong password, too many
// attempts, a login-only link and a rotated link; saving a copy.
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { newTierContext } from "./support/tiers.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const { control, openApp, signInBySms, readTable, until, openWorkspaceCard, draw, strokeIds } =
  ownerDevices(standIn);
const PASSWORD = "春风十里";

/** Dark pixels over the whole visible canvas of a page. */
async function inkOnCanvas(page) {
  const canvas = page.locator(".study-workspace .vel-canvas").first();
  const box = await canvas.boundingBox();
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
    for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300) dark++;
    return dark;
  }, shot.toString("base64"));
}

/** The owner, signed in, with a synced workspace of one stroke, its card opened from the library. */
async function ownerWithWorkspace(context, tier, suffix) {
  const phone = `1390013${tier === "full" ? "7" : "8"}00${suffix}`;
  const name = tier === "full" ? `林${suffix}` : `周${suffix}`;
  await control("accounts", {
    id: `gl-${tier}-${suffix}`,
    name,
    phone: `+86${phone}`,
    password: "pw",
  });
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: standIn.url });
  const page = await openApp(context);
  await signInBySms(page, phone, name);
  await page.getByRole("button", { name: "新建工作区" }).first().click();
  await page.locator(".study-workspace .vel-canvas").first().waitFor();
  await draw(page, { x: 120, y: 140 });
  await until(page, "the first stroke stored", async () => (await strokeIds(page)).length === 1);
  return page;
}

/** From the workspace's top bar: a password link for guests, copied; answers the address. */
async function shareForGuests(page) {
  await page.getByRole("button", { name: "分享", exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("radio", { name: "免登录游客可查看" }).check();
  await dialog.getByRole("switch", { name: "密码保护" }).check();
  await dialog.getByLabel("分享密码").fill(PASSWORD);
  await dialog.getByRole("button", { name: "保存分享设置" }).click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll("dialog button")].some(
      (b) => b.textContent === "复制链接" && !b.disabled,
    ),
  );
  await dialog.getByRole("button", { name: "复制链接" }).click();
  await dialog.getByRole("button", { name: "已复制" }).waitFor();
  const link = await page.evaluate(() => navigator.clipboard.readText());
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  return link;
}

async function joinAsGuest(page, link, nickname) {
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(link);
  const card = page.locator(".vel-guest-card");
  await card.getByText("密码保护").waitFor();
  await card.getByText("仅查看").waitFor();
  await page.getByLabel("昵称").fill(nickname);
  await page.getByLabel("输入访问密码").fill(PASSWORD);
  await page.getByRole("button", { name: "进入协作房间" }).click();
  await page.locator(".study-workspace .vel-canvas").first().waitFor();
}

test(
  "two guests at the owner's copied link watch his stroke arrive, without a pen box",
  async ({ browser, context, tier, pageErrors }) => {
    const owner = await ownerWithWorkspace(context, tier, "1");
    const link = await shareForGuests(owner);
    const url = new URL(link);
    assert.equal(url.origin, standIn.url);
    // The owner's room comes up when he opens the shared workspace from the library.
    await openWorkspaceCard(owner);
    const { shares } = await standIn.control("shares");
    const workspaceId = (await readTable(owner, "documents")).find((d) => d.workspace)?.id;
    const share = shares.find((s) => s.workspaceId === workspaceId && !s.revoked);
    assert.ok(share, "the workspace's standing link is a share");
    const inRoom = async () =>
      (await control("room/state", { shareId: share.id })).participants?.length ?? 0;
    await until(owner, "the owner in his room", async () => (await inRoom()) === 1);

    const contexts = [await newTierContext(browser, tier), await newTierContext(browser, tier)];
    try {
      const guests = [];
      for (const [i, guestContext] of contexts.entries()) {
        guestContext.on("page", (p) => p.on("pageerror", (err) => pageErrors.push(err)));
        const guest = await guestContext.newPage();
        await joinAsGuest(guest, link, `访客${i + 1}`);
        guests.push(guest);
      }
      await until(owner, "both guests in the room", async () => (await inRoom()) === 3);
      for (const guest of guests) {
        assert.equal(
          await guest.locator(".vel-pen-box").count(),
          0,
          "a watching guest has no pen box",
        );
        await guest.getByText("仅查看").first().waitFor();
        // The guest works in a temporary database of its own.
        const names = await guest.evaluate(async () =>
          (await indexedDB.databases()).map((d) => d.name),
        );
        assert.ok(
          names.some((n) => n.startsWith("VeltoGuest-")),
          names.join(","),
        );
      }
      const before = await Promise.all(guests.map(inkOnCanvas));
      await draw(owner, { x: 320, y: 260 });
      await until(
        owner,
        "the owner's stroke stored",
        async () => (await strokeIds(owner)).length === 2,
      );
      for (const [i, guest] of guests.entries())
        await until(
          guest,
          `the owner's stroke painted for guest ${i + 1}`,
          async () => (await inkOnCanvas(guest)) > before[i] + 40,
        );
    } finally {
      for (const c of contexts) await c.close().catch(() => {});
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000 },
);
