// Two devices of one account from the main screen, on the built front end the
// stand-in serves: each is its own browser profile, signed in by SMS code. A schedule drawn by fast-check (seeds pinned) interleaves
// strokes on either device with "立即同步" and server faults (500s, a pull
// page cut short, a push taken and its answer cut, an expired cursor); once
// the faults are off, both devices end with empty queues and the same strokes
// as the server's reduce of its log, and no opId was stored twice.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import fc from "fast-check";
import { chromium } from "playwright-core";
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { chromiumArgs, findChromium } from "./support/browser.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { emulateOpticalTier, newTierContext } from "./support/tiers.mjs";
import { register } from "tsx/esm/api";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
const threePages = Buffer.from(await fixtures.numberedPdf(3));

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);

// Seeds whose schedules once showed a fault; they stay pinned.
const PINNED_SEEDS = [20261227, 7];
const STEPS = [
  "draw-a",
  "draw-b",
  "sync-a",
  "sync-b",
  "fault-500",
  "fault-cut-pull",
  "fault-cut-push",
  "fault-expired",
];

const MOVE_STEPS = ["move-a", "move-b", "sync-a", "sync-b"];

const { control: post, openApp, signInBySms, readTable } = ownerDevices(standIn);

const until = async (page, what, check) => {
  for (let i = 0; i < 2400; i++) {
    if (await check()) return;
    await page.waitForTimeout(50);
  }
  throw new Error(`timed out waiting for ${what}`);
};

// The account menu lives on the library; strokes go on the workspace.
async function toLibrary(page) {
  const back = page.getByRole("button", { name: "返回书架" });
  if (await back.isVisible()) await back.click();
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
}

async function toWorkspace(page) {
  if (await page.locator(".study-workspace .vel-canvas").first().isVisible()) return;
  await page
    .getByRole("button", { name: /^打开 未命名工作区/ })
    .first()
    .click();
  await page.locator(".study-workspace .vel-canvas").first().waitFor();
}

// A run ends with a time, a pending count, a failure or a cancel line.
const RUN_ENDED = /^(上次同步 |同步失败 · |同步已取消|\d+ 条更改待上传)/;

/** The account menu's status line; the menu closes again after reading it. */
async function menuStatus(page, name) {
  await page.getByRole("button", { name: `账户 ${name}` }).click();
  const line = await page.locator(".vel-account-panel [role=status]").textContent();
  await page.keyboard.press("Escape");
  return line ?? "";
}

// The menu closes on "立即同步"; it is opened again to see how the run ended.
async function syncNow(page, name) {
  await toLibrary(page);
  await page.getByRole("button", { name: `账户 ${name}` }).click();
  await page.getByRole("button", { name: "立即同步" }).click();
  await until(page, `${name}'s run to end`, async () =>
    RUN_ENDED.test(await menuStatus(page, name)),
  );
}

/** Runs "立即同步" until a run ends well (faults may fail earlier ones). */
async function syncUntilDone(page, name) {
  await toLibrary(page);
  await until(page, `${name}'s run to end well`, async () => {
    await page.getByRole("button", { name: `账户 ${name}` }).click();
    const line = await page.locator(".vel-account-panel [role=status]").textContent();
    if (line?.startsWith("上次同步 ")) {
      await page.keyboard.press("Escape");
      return (await readTable(page, "syncOpsV2")).length === 0;
    }
    if (!line?.startsWith("正在同步")) await page.getByRole("button", { name: "立即同步" }).click();
    await page.keyboard.press("Escape");
    return false;
  });
}

let strokeNumber = 0;
async function draw(page) {
  await toWorkspace(page);
  // The view may mount again as a run's refresh lands; draw on the canvas once it stays.
  let canvas = null;
  await until(page, "the canvas", async () => {
    canvas = await page.locator(".study-workspace .vel-canvas").first().boundingBox();
    return canvas !== null;
  });
  const pen = await cdpPen(page);
  const before = (await readTable(page, "strokes")).length;
  strokeNumber += 1;
  const x0 = canvas.x + 80 + (strokeNumber % 6) * 60;
  const y0 = canvas.y + 120 + (strokeNumber % 5) * 50;
  await pen("mouseMoved", x0, y0);
  await pen("mousePressed", x0, y0);
  for (let i = 1; i <= 8; i++) await pen("mouseMoved", x0 + i * 5, y0 + (i % 2) * 8);
  await pen("mouseReleased", x0 + 40, y0);
  await until(
    page,
    "the stroke stored",
    async () => (await readTable(page, "strokes")).length > before,
  );
  drawnAt.set(page, { x0, y0 });
}

/** Where each page drew its last stroke, on screen. */
const drawnAt = new Map();

/** The wheel's eraser along the page's last stroke, then its pen again; done once that stroke's row is gone. */
async function eraseLast(page) {
  const { x0, y0 } = drawnAt.get(page);
  const ids = await strokeIds(page);
  await page.locator('.rpw-root [data-wheel-slot="4"]').click();
  const pen = await cdpPen(page);
  await pen("mouseMoved", x0 - 16, y0 + 4);
  await pen("mousePressed", x0 - 16, y0 + 4);
  for (let x = x0 - 12; x <= x0 + 56; x += 4) await pen("mouseMoved", x, y0 + 4);
  await pen("mouseReleased", x0 + 56, y0 + 4);
  await until(page, "the stroke erased", async () => {
    const now = await strokeIds(page);
    return ids.some((id) => !now.includes(id));
  });
  await page.locator('.rpw-root [data-wheel-slot="0"]').click();
}

const boxOf = (stroke) =>
  [stroke.bbox.minX, stroke.bbox.minY, stroke.bbox.maxX, stroke.bbox.maxY].map(Math.round);

/** A lasso around the page's last stroke dragged by (30, 25); done once its row moved. */
async function moveLast(page) {
  await toWorkspace(page);
  const { x0, y0 } = drawnAt.get(page);
  const rowsBefore = await readTable(page, "strokes");
  await page.locator('[data-wheel-item^="tool-select-lasso"]').first().click();
  const loop = [
    [x0 - 14, y0 - 14],
    [x0 + 54, y0 - 14],
    [x0 + 54, y0 + 22],
    [x0 - 14, y0 + 22],
    [x0 - 14, y0 - 10],
  ];
  await page.mouse.move(...loop[0]);
  await page.mouse.down();
  for (const [x, y] of loop.slice(1)) await page.mouse.move(x, y, { steps: 6 });
  await page.mouse.up();
  const interior = page.locator(".vel-selection-interior");
  await interior.waitFor();
  const box = await interior.boundingBox();
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(cx, cy);
  await page.mouse.down();
  await page.mouse.move(cx + 30, cy + 25, { steps: 8 });
  await page.mouse.up();
  const before = new Map(rowsBefore.map((s) => [s.id, JSON.stringify(boxOf(s))]));
  await until(page, "the stroke moved", async () =>
    (await readTable(page, "strokes")).some(
      (s) => before.has(s.id) && before.get(s.id) !== JSON.stringify(boxOf(s)),
    ),
  );
  // With a selection up, a pen slot would restyle it: the selection goes first.
  await page.keyboard.press("Escape");
  await interior.waitFor({ state: "detached" });
  const penSlot = page.locator('.rpw-root [data-wheel-slot="0"]');
  await penSlot.click();
  await page.locator('.rpw-root [data-wheel-slot="0"][aria-pressed="true"]').waitFor();
  drawnAt.set(page, { x0: x0 + 30, y0: y0 + 25 });
}

async function applyFault(step) {
  const faults = {
    "fault-500": { path: "/api/sync/ops", method: "POST", status: 500, body: { detail: "boom" } },
    "fault-cut-pull": { path: "/api/sync/ops", method: "GET", cutAfterBytes: 12 },
    "fault-cut-push": { path: "/api/sync/ops", method: "POST", cutAfterBytes: 5 },
  };
  if (faults[step]) await standIn.addFault(faults[step]);
}

const strokeIds = async (page) => (await readTable(page, "strokes")).map((s) => s.id).sort();

test(
  "two devices of one account converge through a schedule of strokes, runs and server faults",
  async ({ browser, context, tier, pageErrors }) => {
    const account = `acct-${tier}`;
    const phone = tier === "full" ? "13800138001" : "13800138002";
    const name = tier === "full" ? "林夏" : "周野";
    await post("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const a = await openApp(context);
    await signInBySms(a, phone, name);
    await a.getByRole("button", { name: "新建工作区" }).first().click();
    await a.locator(".study-workspace .vel-canvas").first().waitFor();
    await draw(a);
    await syncUntilDone(a, name);
    const pushed = (await standIn.log()).filter(
      (r) => r.method === "POST" && r.path === "/api/sync/ops",
    );
    assert.ok(
      pushed.some((r) => r.text.includes('"collection":"strokes"')),
      "the log shows the push",
    );

    const otherContext = await newTierContext(browser, tier);
    otherContext.on("page", (page) => page.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const b = await openApp(otherContext);
      await signInBySms(b, phone, name);
      const card = b.getByRole("button", { name: /^打开 未命名工作区/ });
      await card.first().waitFor();
      // Listed but never downloaded here: the workspace waits behind the overlay, which
      // offers a retry when the download fails.
      await standIn.addFault({ path: "/api/sync/ops", method: "GET", status: 500, times: 1000 });
      await card.first().click();
      await b.getByRole("heading", { name: "工作区下载未完成" }).waitFor();
      assert.equal(await b.locator(".study-workspace .vel-canvas").count(), 0);
      await standIn.control("faults", { method: "DELETE" });
      await b.getByRole("button", { name: "重试" }).click();
      await b.locator(".study-workspace .vel-canvas").first().waitFor();
      await until(b, "the stroke downloaded", async () => (await strokeIds(b)).length === 1);
      assert.deepEqual(await strokeIds(b), await strokeIds(a));

      const seed = PINNED_SEEDS[tier === "full" ? 0 : 1];
      const [schedule] = fc.sample(
        fc.array(fc.constantFrom(...STEPS), { minLength: 6, maxLength: 8 }),
        {
          seed,
          numRuns: 1,
        },
      );
      for (const step of schedule) {
        if (step === "draw-a") await draw(a);
        else if (step === "draw-b") await draw(b);
        else if (step === "sync-a") await syncNow(a, name);
        else if (step === "sync-b") await syncNow(b, name);
        else if (step === "fault-expired") await post("sync/expire", { accountId: account });
        else await applyFault(step);
      }

      // Each device moves strokes it drew, between runs of either.
      const [moves] = fc.sample(
        fc.array(fc.constantFrom(...MOVE_STEPS), { minLength: 4, maxLength: 6 }),
        { seed: seed + 1, numRuns: 1 },
      );
      for (const step of moves) {
        const page = step.endsWith("-a") ? a : b;
        if (step.startsWith("sync-")) await syncNow(page, name);
        else {
          if (!drawnAt.has(page)) await draw(page);
          await moveLast(page);
        }
      }

      await standIn.control("faults", { method: "DELETE" });
      // A stroke drawn and erased again goes through the runs as a delete.
      await draw(a);
      await eraseLast(a);
      await syncNow(a, name);
      // Work done offline stays queued and goes up once the network is back.
      await otherContext.setOffline(true);
      await draw(b);
      await syncNow(b, name);
      const offlineLine = await menuStatus(b, name);
      assert.ok(
        !offlineLine.startsWith("上次同步 "),
        `an offline run cannot succeed: ${offlineLine}`,
      );
      assert.ok((await readTable(b, "syncOpsV2")).length > 0, "the offline stroke stays queued");
      await otherContext.setOffline(false);
      await syncUntilDone(b, name);
      await syncUntilDone(a, name);
      await syncUntilDone(b, name);
      await syncUntilDone(a, name);
      const server = await post("sync/state", { accountId: account });
      const onServer = Object.keys(server.state.strokes ?? {}).sort();
      const boxes = (strokes) =>
        Object.fromEntries(
          strokes.map((st) => [st.id, boxOf(st)]).sort(([x], [y]) => (x < y ? -1 : 1)),
        );
      const serverBoxes = boxes(Object.values(server.state.strokes ?? {}));
      // After an expired cursor the content comes down again when the workspace opens.
      for (const [label, page] of [
        ["A", a],
        ["B", b],
      ]) {
        await toWorkspace(page);
        await until(page, `${label} to hold the server's strokes`, async () => {
          const ids = await strokeIds(page);
          return ids.length === onServer.length && ids.every((id, i) => id === onServer[i]);
        }).catch(() => {});
        assert.deepEqual(
          await strokeIds(page),
          onServer,
          `${label} equals the server (seed ${seed})`,
        );
        // Moved strokes sit where their last move put them, here and there.
        await until(
          page,
          `${label}'s strokes where the server has them`,
          async () =>
            JSON.stringify(boxes(await readTable(page, "strokes"))) === JSON.stringify(serverBoxes),
        ).catch(() => {});
        assert.deepEqual(
          boxes(await readTable(page, "strokes")),
          serverBoxes,
          `${label}'s strokes sit where the server's do (seed ${seed})`,
        );
      }
      assert.equal(new Set(server.opIds).size, server.opIds.length, "no opId stored twice");
      assert.deepEqual(pageErrors.map(String), []);
    } finally {
      await otherContext.close();
    }
  },
  { signIn: true, timeoutMs: 240_000, tiers: BOTH_TIERS },
);

const menuOf = async (page, title) => {
  await page
    .getByRole("button", { name: `文档操作 ${title}` })
    .first()
    .click();
  return page.getByRole("menu");
};
const cardOf = (page) => page.locator(".lib-card").filter({ hasText: "未命名工作区" }).first();
const serverStrokes = async (accountId) =>
  Object.keys((await post("sync/state", { accountId })).state.strokes ?? {}).length;

test(
  "a card keeps its workspace local, uploads it again, and its purge from the trash reaches the server",
  async ({ context, tier, pageErrors }) => {
    const account = `modes-${tier}`;
    const phone = tier === "full" ? "13800138011" : "13800138012";
    const name = tier === "full" ? "顾言" : "沈川";
    await post("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const page = await openApp(context);
    await signInBySms(page, phone, name);
    await page.getByRole("button", { name: "新建工作区" }).first().click();
    await page.locator(".study-workspace .vel-canvas").first().waitFor();
    await draw(page);
    // A failed run leaves the card in error with its retry; the retry's run settles it.
    await standIn.addFault({ path: "/api/sync/ops", method: "POST", status: 500, times: 1000 });
    await syncNow(page, name);
    const retry = page.getByRole("button", { name: "重试同步 未命名工作区" });
    await retry.waitFor();
    await standIn.control("faults", { method: "DELETE" });
    await retry.click();
    await cardOf(page).getByText("已同步").waitFor();
    await syncUntilDone(page, name);
    assert.equal(await serverStrokes(account), 1);

    await (await menuOf(page, "未命名工作区")).getByRole("menuitem", { name: "仅存本地" }).click();
    await cardOf(page).getByText("仅存本地").waitFor();
    assert.ok((await standIn.log()).some((r) => r.path.endsWith("/evict-cloud")));
    assert.equal(await serverStrokes(account), 0, "the server dropped its copy");
    assert.equal((await readTable(page, "strokes")).length, 1, "the stroke stays here");

    await (
      await menuOf(page, "未命名工作区")
    )
      .getByRole("menuitem", { name: "上传至云端" })
      .click();
    await cardOf(page).getByText("已同步").waitFor();
    assert.equal(await serverStrokes(account), 1, "the upload carried the stroke up again");

    // The settings' storage manager lists the workspace and keeps it local again.
    await page.getByRole("button", { name: "设置" }).first().click();
    const settings = page.getByRole("dialog", { name: "设置" });
    await settings.getByRole("tab", { name: "同步与快照", exact: true }).click();
    const manager = settings.getByRole("region", { name: "云存储空间管理" });
    await manager.getByRole("button", { name: "撤回云端（仅存本地）" }).click();
    await manager.getByText("工作区已改存仅本地").waitFor();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    await cardOf(page).getByText("仅存本地").waitFor();
    await (
      await menuOf(page, "未命名工作区")
    )
      .getByRole("menuitem", { name: "上传至云端" })
      .click();
    await cardOf(page).getByText("已同步").waitFor();

    await (
      await menuOf(page, "未命名工作区")
    )
      .getByRole("menuitem", { name: "移到回收站" })
      .click();
    await page.getByRole("button", { name: "回收站" }).first().click();
    await (await menuOf(page, "未命名工作区")).getByRole("menuitem", { name: "永久删除" }).click();
    const confirm = page.getByRole("dialog", { name: "永久删除" });
    await confirm.getByRole("button", { name: "删除", exact: true }).click();
    await confirm.waitFor({ state: "detached" });
    await cardOf(page).waitFor({ state: "detached" });
    assert.ok((await standIn.log()).some((r) => r.path === "/api/trash/purge"));
    await page.getByRole("button", { name: "全部文档" }).first().click();
    await syncUntilDone(page, name);
    const documents = (await post("sync/state", { accountId: account })).state.documents ?? {};
    assert.deepEqual(Object.keys(documents), [], "nothing of the workspace is left on the server");
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, timeoutMs: 180_000, tiers: BOTH_TIERS },
);

/** Chromium of our own over a profile folder, so the test can SIGKILL it and start it again. */
async function startProfile(dir, tier) {
  const child = spawn(
    findChromium(),
    [...chromiumArgs(), "--headless=new", `--user-data-dir=${dir}`, "--remote-debugging-port=0"],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const endpoint = await new Promise((resolve, reject) => {
    let seen = "";
    child.stderr.on("data", (chunk) => {
      seen += chunk;
      const found = /DevTools listening on (ws:\/\/\S+)/.exec(seen);
      if (found) resolve(found[1]);
    });
    child.once("exit", (code) => reject(new Error(`Chromium ended with ${code}: ${seen}`)));
  });
  const browser = await chromium.connectOverCDP(endpoint);
  const context = browser.contexts()[0];
  const page = context.pages()[0] ?? (await context.newPage());
  await emulateOpticalTier(page, context, tier);
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(`${standIn.url}/`);
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  return { child, browser, page };
}

test(
  "a device killed while the server holds its push settles it after a restart, and the server keeps one copy",
  async ({ tier }) => {
    const account = `killed-${tier}`;
    const phone = tier === "full" ? "13800138021" : "13800138022";
    const name = tier === "full" ? "陆离" : "韩松";
    await post("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const dir = await mkdtemp(path.join(tmpdir(), "velto-profile-"));
    let device = await startProfile(dir, tier);
    try {
      await signInBySms(device.page, phone, name);
      await device.page.getByRole("button", { name: "新建工作区" }).first().click();
      await device.page.locator(".study-workspace .vel-canvas").first().waitFor();
      await draw(device.page);
      await post("sync/hold-pushes", { accountId: account, count: 1 });
      await toLibrary(device.page);
      await device.page.getByRole("button", { name: `账户 ${name}` }).click();
      await device.page.getByRole("button", { name: "立即同步" }).click();
      const held = async () =>
        (await standIn.log()).some(
          (r) => r.method === "POST" && r.path === "/api/sync/ops" && r.text.includes('"strokes"'),
        );
      await until(device.page, "the push to reach the server", held);
      const [stroke] = await strokeIds(device.page);
      const queued = await readTable(device.page, "syncOpsV2");
      assert.ok(
        queued.some((op) => op.entityId === stroke),
        "a push with no answer yet leaves its operation queued",
      );
      device.child.kill("SIGKILL");
      await new Promise((resolve) => device.child.once("exit", resolve));
      // The server takes the push it held, but its answer reaches no one.
      await post("sync/release", { accountId: account });

      device = await startProfile(dir, tier);
      // The restarted device settles the operation it still holds (pushed again, or
      // found on the server by the pull): nothing left queued, one copy there.
      await syncUntilDone(device.page, name);
      assert.deepEqual(await strokeIds(device.page), [stroke]);
      const server = await post("sync/state", { accountId: account });
      assert.deepEqual(
        Object.keys(server.state.strokes ?? {}).sort(),
        await strokeIds(device.page),
      );
      assert.equal(new Set(server.opIds).size, server.opIds.length, "no opId stored twice");
    } finally {
      device.child.kill("SIGKILL");
      await rm(dir, { recursive: true, force: true });
    }
  },
  { signIn: true, timeoutMs: 180_000, tiers: BOTH_TIERS },
);

test(
  "waiting for sync at sign-out also pushes what was drawn while a run was already under way",
  async ({ context, tier, pageErrors }) => {
    const account = `signout-${tier}`;
    const phone = tier === "full" ? "13800138041" : "13800138042";
    const name = tier === "full" ? "许诺" : "唐宁";
    await post("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const page = await openApp(context);
    await signInBySms(page, phone, name);
    await page.getByRole("button", { name: "新建工作区" }).first().click();
    await page.locator(".study-workspace .vel-canvas").first().waitFor();
    await draw(page);
    // The first run's push waits at the server while a second stroke is drawn.
    await post("sync/hold-pushes", { accountId: account, count: 1 });
    await toLibrary(page);
    await page.getByRole("button", { name: `账户 ${name}` }).click();
    await page.getByRole("button", { name: "立即同步" }).click();
    const pushesWith = async (id) =>
      (await standIn.log()).filter(
        (r) => r.method === "POST" && r.path === "/api/sync/ops" && r.text.includes(id),
      ).length;
    const [first] = await strokeIds(page);
    await until(
      page,
      "the first push to reach the server",
      async () => (await pushesWith(first)) > 0,
    );
    await draw(page);
    const second = (await strokeIds(page)).find((id) => id !== first);
    assert.equal(await pushesWith(second), 0, "the held run began before the second stroke");

    await toLibrary(page);
    await page.getByRole("button", { name: `账户 ${name}` }).click();
    await page.getByRole("button", { name: "退出登录" }).click();
    const pending = page.getByRole("dialog", { name: "还有未上传的更改" });
    await pending.getByRole("button", { name: "等待同步完成" }).click();
    await post("sync/release", { accountId: account });
    await page.getByRole("dialog", { name: "是否清空本机缓存的数据？" }).waitFor();
    assert.equal(await pending.count(), 0);
    assert.ok((await pushesWith(second)) > 0, "the second stroke went up before signing out");
    assert.deepEqual(
      Object.keys((await post("sync/state", { accountId: account })).state.strokes).sort(),
      [first, second].sort(),
    );
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, timeoutMs: 180_000, tiers: BOTH_TIERS },
);

test(
  "a workspace whose PDF was freed to the cloud is copied from its card: the PDF comes down first and the copy shows it",
  async ({ context, tier, pageErrors }) => {
    const account = `copy-${tier}`;
    const phone = tier === "full" ? "13800138031" : "13800138032";
    const name = tier === "full" ? "白露" : "秦风";
    await post("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
    const page = await openApp(context);
    await signInBySms(page, phone, name);
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (
      await chooser
    ).setFiles({ name: "三页讲义.pdf", mimeType: "application/pdf", buffer: threePages });
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "新建工作区" })
      .click();
    await page.locator(".pdf-page-frame").first().waitFor();
    const documents = await readTable(page, "documents");
    const pdf = documents.find((d) => d.kind === "pdf" && d.parentWorkspaceId);
    const workspace = documents.find((d) => d.id === pdf.parentWorkspaceId);
    await syncUntilDone(page, name);

    const card = page.locator(".lib-card").filter({ hasText: workspace.title }).first();
    await (
      await menuOf(page, workspace.title)
    )
      .getByRole("menuitem", { name: "释放本机空间（仅留云端）" })
      .click();
    await card.getByText("仅留云端").waitFor();
    const held = async () =>
      (await readTable(page, "blobs")).some((b) => b.sha256 === pdf.sourceSha256);
    assert.equal(await held(), false, "the PDF left this device");

    await (await menuOf(page, workspace.title)).getByRole("menuitem", { name: "复制文档" }).click();
    await page.getByText("正在从云端下载原始 PDF…").waitFor();
    await page.locator(".pdf-page-frame").first().waitFor();
    const copies = (await readTable(page, "documents")).filter(
      (d) => d.title === `${workspace.title} 副本`,
    );
    assert.equal(copies.length, 1, "one copy");
    const copiedPdf = (await readTable(page, "documents")).find(
      (d) => d.parentWorkspaceId === copies[0].id,
    );
    assert.equal(copiedPdf.sourceSha256, pdf.sourceSha256);
    assert.ok(await held(), "the PDF is on this device again");
    assert.ok(
      (await standIn.log()).some((r) => r.method === "GET" && r.path.includes(pdf.sourceSha256)),
      "it came from the server",
    );
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, timeoutMs: 180_000, tiers: BOTH_TIERS },
);
