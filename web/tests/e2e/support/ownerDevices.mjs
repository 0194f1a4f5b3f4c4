// The devices of one account from the main screen, for the owner's-room
// specs: sign-in by SMS, the workspace card, pen strokes, the ink painted in a
// spot, a share link of the workspace that the stand-in's room knows, and the
// account's own API calls.
import { cdpPen } from "./cdpPen.mjs";
import { darkPixels, screenPixels } from "./screenPixels.mjs";
import { signInBySms as smsSignIn } from "./smsSignIn.mjs";

export function ownerDevices(standIn) {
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

  const signInBySms = (page, phone, name) => smsSignIn(page, standIn, phone, name);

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
    await until(
      page,
      "the canvas",
      async () => (box = await canvasOf(page).boundingBox()) !== null,
    );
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
    await until(
      page,
      "the canvas",
      async () => (box = await canvasOf(page).boundingBox()) !== null,
    );
    return darkPixels(
      await screenPixels(page, {
        x: box.x + at.x - 10,
        y: box.y + at.y - 15,
        width: 110,
        height: 40,
      }),
    );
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

  /** A share link of the workspace, made with the owner's token and given to the room. */
  async function shareWorkspace(authToken, workspaceId, account) {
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
    await control("room/shares", {
      token: created.token,
      shareId: created.share.id,
      workspaceId,
      ownerUserId: account,
      permission: "edit",
    });
    return { shareId: created.share.id, token: created.token };
  }

  /** The account's calls to the stand-in's API with the token it handed out at sign-in. */
  async function ownerApi(account) {
    const tokens = await standIn.control("tokens");
    const token = Object.keys(tokens).findLast((t) => tokens[t] === account);
    if (!token) throw new Error(`no token of ${account}`);
    return async (method, path, body) => {
      const reply = await fetch(`${standIn.url}${path}`, {
        method,
        headers: {
          Authorization: `Bearer ${token}`,
          "Content-Type": "application/json",
          "X-Requested-With": "Velto",
        },
        ...(body ? { body: JSON.stringify(body) } : {}),
      });
      if (reply.status !== 200) throw new Error(`${method} ${path}: ${reply.status}`);
      return reply.json();
    };
  }

  /** Opens the workspace's standing link to guests who view without signing in; answers it. */
  async function openToGuests(account, workspaceId) {
    const api = await ownerApi(account);
    const { share_token: token } = await api(
      "PUT",
      `/api/workspaces/${encodeURIComponent(workspaceId)}/share-policy`,
      {
        link_access: "public_view",
        allow_fork_export: true,
        protect_owner_layer: false,
        expires_at: null,
      },
    );
    return { token, link: `${standIn.url}/s/${encodeURIComponent(token)}` };
  }

  /** Runs "立即同步" from the library until a run ends well with nothing queued. */
  async function syncOnce(page, name) {
    const back = page.getByRole("button", { name: "返回书架" });
    if (await back.isVisible()) await back.click();
    await until(page, `${name}'s run to end well`, async () => {
      await page.getByRole("button", { name: `账户 ${name}` }).click();
      const line = await page.locator(".vel-account-panel [role=status]").textContent();
      if (line?.startsWith("上次同步 ") && (await readTable(page, "syncOpsV2")).length === 0) {
        await page.keyboard.press("Escape");
        return true;
      }
      if (!line?.startsWith("正在同步"))
        await page.getByRole("button", { name: "立即同步" }).click();
      await page.keyboard.press("Escape");
      return false;
    });
  }

  /**
   * Device A of a new account: signed in, a new workspace with one stroke that
   * reached the server, and a share link of it the room knows.
   */
  async function startSharedWorkspace(context, { account, phone, name }) {
    await control("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const a = await openApp(context);
    const seen = watchToken(a);
    await signInBySms(a, phone, name);
    await a.getByRole("button", { name: "新建工作区" }).first().click();
    await canvasOf(a).waitFor();
    await draw(a, { x: 120, y: 140 });
    await until(a, "the first stroke stored", async () => (await strokeIds(a)).length === 1);
    await syncOnce(a, name);
    const workspaceId = (await readTable(a, "documents")).find(
      (d) => d.kind === "board" && !d.parentWorkspaceId && d.workspace,
    )?.id;
    if (!seen.token || !workspaceId) throw new Error("no signed-in workspace to share");
    return { a, workspaceId, ...(await shareWorkspace(seen.token, workspaceId, account)) };
  }

  return {
    control,
    syncOnce,
    startSharedWorkspace,
    openApp,
    signInBySms,
    readTable,
    until,
    canvasOf,
    openWorkspaceCard,
    draw,
    inkAround,
    strokeIds,
    watchToken,
    shareWorkspace,
    ownerApi,
    openToGuests,
  };
}
