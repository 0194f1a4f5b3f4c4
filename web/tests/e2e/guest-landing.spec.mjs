// The guest's side of a share link, on the built front end the stand-in
// serves: an owner shares a workspace from its top bar with a password, two
// guests open the copied address, join with a nickname and watch the owner's
// stroke arrive; the landing's answers to a wrong password, too many
// attempts, a login-only link and a rotated link; saving a copy.
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { darkPixels, screenPixels } from "./support/screenPixels.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { closeSignInWhenShown, newTierContext } from "./support/tiers.mjs";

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
  syncOnce,
  ownerApi,
  openToGuests,
} = ownerDevices(standIn);
const PASSWORD = "春风十里";

/** Dark pixels over the whole visible canvas of a page. */
async function inkOnCanvas(page) {
  const canvas = page.locator(".study-workspace .vel-canvas").first();
  const box = await canvas.boundingBox();
  return darkPixels(await screenPixels(page, box));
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
  await syncOnce(page, name);
  await openWorkspaceCard(page);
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

test(
  "the landing from the library's 加入协作: a blank name, a wrong password, a countdown, a rotated link and a login-only link",
  async ({ browser, context, tier, pageErrors }) => {
    const owner = await ownerWithWorkspace(context, tier, "2");
    const api = await ownerApi(`gl-${tier}-2`);
    const workspaceId = (await readTable(owner, "documents")).find((d) => d.workspace)?.id;
    const policyPath = `/api/workspaces/${encodeURIComponent(workspaceId)}/share-policy`;
    const policy = (link_access) => ({
      link_access,
      allow_fork_export: true,
      protect_owner_layer: false,
      expires_at: null,
    });
    const { share_token: token } = await api("PUT", policyPath, {
      ...policy("public_view"),
      password: PASSWORD,
    });
    const link = `${standIn.url}/s/${encodeURIComponent(token)}`;

    const guestContext = await newTierContext(browser, tier);
    // Signed out, the main screen asks for a sign-in first; this guest says "取消" as a user would.
    await guestContext.addInitScript(closeSignInWhenShown);
    guestContext.on("page", (p) => p.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const guest = await openApp(guestContext);
      await guest.getByRole("button", { name: "加入协作", exact: true }).click();
      await guest.getByLabel("协作或工作区链接").fill(link);
      await guest.getByRole("button", { name: "打开", exact: true }).click();
      const card = guest.locator(".vel-guest-card");
      await card.getByText("密码保护").waitFor();
      const join = guest.getByRole("button", { name: "进入协作房间" });

      // A name of blanks cannot join.
      await guest.getByLabel("昵称").fill("   ");
      await guest.getByLabel("输入访问密码").fill(PASSWORD);
      assert.equal(await join.isDisabled(), true);
      await guest.getByLabel("昵称").fill(" 小林 ");
      assert.equal(await join.isDisabled(), false);

      // A wrong password is said so; typing another clears it.
      await guest.getByLabel("输入访问密码").fill("错的");
      await join.click();
      const issue = guest.getByRole("alert").filter({ hasText: "房间密码不正确，请检查后重试。" });
      await issue.waitFor();
      await guest.getByLabel("输入访问密码").fill(PASSWORD);
      await issue.waitFor({ state: "detached" });

      // Too many attempts: 120 seconds, counted down, joining disabled meanwhile.
      await standIn.addFault({
        method: "POST",
        path: { regex: "^/api/share/[^/]+/unlock$" },
        status: 429,
        headers: { "Retry-After": "120" },
        body: { detail: "Too many attempts" },
      });
      await join.click();
      const waiting = guest.getByRole("button", { name: /^1(20|19) 秒后可进入$/ });
      await waiting.waitFor();
      assert.equal(await waiting.isDisabled(), true);
      await guest.getByRole("button", { name: /^11[89] 秒后可进入$/ }).waitFor();

      // A fresh landing at the address (the page of its own now) joins.
      await guest.reload();
      await guest.getByLabel("输入访问密码").fill(PASSWORD);
      assert.equal(await guest.getByLabel("昵称").inputValue(), "");
      await guest.getByLabel("昵称").fill("小林");
      await guest.getByRole("button", { name: "进入协作房间" }).click();
      await guest.locator(".study-workspace .vel-canvas").first().waitFor();
      // The name is kept once the join is through.
      await until(
        guest,
        "the nickname kept",
        async () =>
          (await guest.evaluate(() => localStorage.getItem("velto-share-nickname"))) === "小林",
      );

      // The owner rotates the link: the guest's room closes for good.
      const { shares } = await standIn.control("shares");
      const share = shares.find((s) => s.workspaceId === workspaceId && !s.revoked);
      await api("POST", `/api/shares/${encodeURIComponent(share.id)}/rotate`);
      await guest.getByRole("heading", { name: "分享链接已更新" }).waitFor();
      await guest.getByText("房主重置了分享链接，请使用房主提供的新链接。").waitFor();
      assert.equal(await guest.locator(".study-workspace").count(), 0);
      await until(guest, "the guest database gone", async () =>
        (await guest.evaluate(async () => (await indexedDB.databases()).map((d) => d.name))).every(
          (n) => !n.startsWith("VeltoGuest-"),
        ),
      );

      // Login-only: a guest is sent to the account service's sign-in, which returns here.
      const { share_token: loginToken } = await api("PUT", policyPath, policy("auth_view"));
      const loginLink = `${standIn.url}/s/${encodeURIComponent(loginToken)}`;
      await guest.goto(loginLink);
      await guest.getByRole("heading", { name: "需要登录 Tarvik ID" }).waitFor();
      await guest.getByRole("button", { name: "登录 Tarvik ID" }).click();
      await guest.waitForURL((url) => url.pathname === "/login");
      const back = new URL(guest.url()).searchParams.get("next");
      assert.equal(back, loginLink);
      await guest.getByRole("heading", { name: "登录 Tarvik ID" }).waitFor();
    } finally {
      await guestContext.close().catch(() => {});
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000 },
);

const other = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);

/** The same workspace shared from the other server, as its owner's log holds it there. */
async function shareOnOtherServer(bootstrap, tier) {
  const token = `other-owner-${tier}`;
  await other.control("accounts", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ id: `other-${tier}`, name: "远方房主", token }),
  });
  const call = async (method, path, body) => {
    const reply = await fetch(`${other.url}${path}`, {
      method,
      headers: {
        Authorization: `Bearer ${token}`,
        "Content-Type": "application/json",
        "X-Requested-With": "Velto",
      },
      body: JSON.stringify(body),
    });
    assert.equal(reply.status, 200, `${method} ${path} on the other server`);
    return reply.json();
  };
  const op = (collection, record, documentId) => ({
    opId: `${String(Date.now()).padStart(16, "0")}-${crypto.randomUUID()}`,
    documentId,
    collection,
    entityId: record.id,
    timestamp: Date.now(),
    action: "put",
    value: record,
  });
  const ws = bootstrap.workspace;
  await call("POST", "/api/sync/ops", {
    operations: [
      op("documents", ws, ws.id),
      ...bootstrap.documents.map((d) => op("documents", d, d.id)),
      ...bootstrap.strokes.map((s) => op("strokes", s, ws.id)),
    ],
  });
  const { share_token } = await call(
    "PUT",
    `/api/workspaces/${encodeURIComponent(ws.id)}/share-policy`,
    {
      link_access: "public_view",
      allow_fork_export: true,
      protect_owner_layer: false,
      expires_at: null,
    },
  );
  return `${other.url}/s/${encodeURIComponent(share_token)}`;
}

/** The owner's workspace of one stroke, shared for guests to view and copy. */
async function forkableLink(context, tier, suffix) {
  const owner = await ownerWithWorkspace(context, tier, suffix);
  const workspace = (await readTable(owner, "documents")).find((d) => d.workspace);
  return { workspace, ...(await openToGuests(`gl-${tier}-${suffix}`, workspace.id)) };
}

/** A guest signed in to an account of his own on the main screen. */
async function signedInGuest(guestContext, { id, phone, name }) {
  await control("accounts", { id, name, phone: `+86${phone}`, password: "pw" });
  const guest = await openApp(guestContext);
  await signInBySms(guest, phone, name);
  return guest;
}

/** One fork of this link (the stand-in serves both tiers), sent with the account's bearer token. */
async function forkedOnceWithBearer(token) {
  const forks = (await standIn.control("log")).filter(
    (r) => r.path.endsWith("/fork") && JSON.parse(r.text).share_token === token,
  );
  assert.equal(forks.length, 1);
  assert.match(forks[0].headers.authorization, /^Bearer tok-/);
}

async function openFromLibrary(page, link) {
  const back = page.getByRole("button", { name: "返回书架" });
  if (await back.isVisible()) await back.click();
  await page.getByRole("button", { name: "加入协作", exact: true }).click();
  await page.getByLabel("协作或工作区链接").fill(link);
  await page.getByRole("button", { name: "打开", exact: true }).click();
  await page.getByLabel("昵称").fill("小周");
  await page.getByRole("button", { name: "进入协作房间" }).click();
  await page.locator(".study-workspace .vel-canvas").first().waitFor();
}

test(
  "另存到我的书架 opens the signed-in guest's copy; a link of another server gets no credentials",
  async ({ browser, context, tier, pageErrors }) => {
    const { workspace, token, link } = await forkableLink(context, tier, "3");
    const bootstrap = await fetch(
      `${standIn.url}/api/share/${encodeURIComponent(token)}/bootstrap`,
      {
        headers: { "X-Velto-Share-Token": token },
      },
    ).then((r) => r.json());

    const guestContext = await newTierContext(browser, tier);
    guestContext.on("page", (p) => p.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const guest = await signedInGuest(guestContext, {
        id: `gl-guest-${tier}`,
        phone: `1390013${tier === "full" ? "7" : "8"}099`,
        name: tier === "full" ? "方舟" : "白露",
      });

      // A link of another server: saving a copy is refused before anything is sent there.
      const otherLink = await shareOnOtherServer(bootstrap, tier);
      await other.control("log", { method: "DELETE" });
      await openFromLibrary(guest, otherLink);
      await guest.getByRole("button", { name: "另存到我的书架" }).click();
      await guest
        .getByText("该分享链接来自其他服务器，出于安全原因无法携带当前账号凭据另存")
        .waitFor();
      const seen = await other.control("log");
      assert.ok(
        seen.some((r) => r.path.endsWith("/info")),
        "the other server was asked for the link",
      );
      assert.deepEqual(
        seen.filter((r) => r.headers.authorization || r.path.endsWith("/fork")).map((r) => r.path),
        [],
      );

      // The link of the guest's own server: the copy is made and opened in the guest's library.
      await openFromLibrary(guest, link);
      await guest.getByRole("button", { name: "另存到我的书架" }).click();
      const copyTitle = `${workspace.title} 副本`;
      await guest
        .getByRole("tablist", { name: "工作区标签页" })
        .getByRole("tab", { name: copyTitle, selected: true })
        .waitFor();
      assert.equal(await guest.locator(".vel-guest-stage").count(), 0);
      await until(guest, "the copy in the guest's library", async () =>
        (await readTable(guest, "documents")).some((d) => d.workspace && d.title === copyTitle),
      );
      await forkedOnceWithBearer(token);
    } finally {
      await guestContext.close().catch(() => {});
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000 },
);

test(
  "另存到我的书架 on the shared page of its own pulls the copy and opens it with the owner's stroke",
  async ({ browser, context, tier, pageErrors }) => {
    const { workspace, token, link } = await forkableLink(context, tier, "4");

    const guestContext = await newTierContext(browser, tier);
    guestContext.on("page", (p) => p.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const guest = await signedInGuest(guestContext, {
        id: `gl-guest4-${tier}`,
        phone: `1390013${tier === "full" ? "7" : "8"}098`,
        name: tier === "full" ? "青禾" : "远山",
      });
      const ownStrokes = (await readTable(guest, "strokes")).length;

      // The link's address as a page of its own.
      await guest.goto(link);
      await guest.getByLabel("昵称").fill("小周");
      await guest.getByRole("button", { name: "进入协作房间" }).click();
      await guest.locator(".vel-guest-stage .study-workspace .vel-canvas").first().waitFor();
      let shared = 0;
      await until(guest, "the owner's stroke in the shared view", async () => {
        shared = await inkOnCanvas(guest);
        return shared > 50;
      });

      await guest.getByRole("button", { name: "另存到我的书架" }).click();
      const copyTitle = `${workspace.title} 副本`;
      await guest
        .getByRole("tablist", { name: "工作区标签页" })
        .getByRole("tab", { name: copyTitle, selected: true })
        .waitFor();
      assert.equal(await guest.locator(".vel-guest-stage").count(), 0);
      const documents = await readTable(guest, "documents");
      const copy = documents.find((d) => d.workspace && d.title === copyTitle);
      assert.ok(copy, "the copy is in the guest's own database");
      assert.equal(new URL(guest.url()).pathname, `/w/${encodeURIComponent(copy.id)}`);
      assert.notEqual(copy.id, workspace.id);
      // The owner's stroke came with the copy, under the copy's own ids, and is painted.
      await until(
        guest,
        "the copy's stroke stored",
        async () => (await readTable(guest, "strokes")).length === ownStrokes + 1,
      );
      const strokes = await readTable(guest, "strokes");
      assert.ok(strokes.some((s) => s.targetId.includes(copy.id)));
      assert.ok(strokes.every((s) => !s.targetId.includes(workspace.id)));
      await until(guest, "the copy's stroke painted", async () => {
        const ink = await inkOnCanvas(guest);
        return ink > shared / 2;
      });
      assert.deepEqual(
        (await guest.evaluate(async () => (await indexedDB.databases()).map((d) => d.name))).filter(
          (n) => n.startsWith("VeltoGuest-"),
        ),
        [],
      );
      await forkedOnceWithBearer(token);
    } finally {
      await guestContext.close().catch(() => {});
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000 },
);
