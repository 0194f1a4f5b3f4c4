// A document's version history on the server, from the main screen, in both
// optical tiers: signed in to the stand-in, a stroke drawn and its version
// saved from the settings, a second stroke, and the first version restored:
// the canvas shows the first stroke alone again and the list gained the
// version saved before the restore.
import { PNG } from "pngjs";
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";
import { cdpPen } from "./support/cdpPen.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { signInBySms } from "./support/smsSignIn.mjs";
import { axeViolations } from "./support/axe.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const post = (path, body) =>
  standIn.control(path, {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "Content-Type": "application/json" },
  });

/** Pixels of the shot that differ plainly from the same place shot before anything was drawn. */
function changedPixels(shot, blank) {
  const a = PNG.sync.read(shot).data;
  const b = PNG.sync.read(blank).data;
  let changed = 0;
  for (let i = 0; i < a.length; i += 4) {
    const d = Math.max(
      Math.abs(a[i] - b[i]),
      Math.abs(a[i + 1] - b[i + 1]),
      Math.abs(a[i + 2] - b[i + 2]),
    );
    if (d > 48) changed += 1;
  }
  return changed;
}

test(
  "a saved version of a workspace is restored from the settings and the version before it is kept",
  async ({ context, tier, pageErrors }) => {
    await standIn.control("faults", { method: "DELETE" });
    const phone = tier === "full" ? "13800138021" : "13800138022";
    const name = tier === "full" ? "许安" : "陆禾";
    await post("accounts", { id: `history-${tier}`, name, phone: `+86${phone}`, password: "pw" });
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.goto(`${standIn.url}/`);
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    await signInBySms(page, standIn, phone, name);
    await page.getByRole("button", { name: "新建工作区" }).first().click();
    const canvas = page.locator(".study-workspace .vel-canvas").first();
    // The view may mount again as a run's refresh lands; the canvas is used once it stays.
    const loading = page.getByText("正在载入工作区");
    const box = await until(
      async () => ((await loading.isVisible()) ? null : await canvas.boundingBox()),
      (b) => b !== null,
      "the canvas shown",
    );
    const x0 = box.x + 120;
    const rows = [box.y + box.height / 2 - 80, box.y + box.height / 2 + 80];
    const regions = rows.map((y) => ({ x: x0 - 12, y: y - 16, width: 264, height: 40 }));
    const blanks = [];
    for (const clip of regions) blanks.push(await page.screenshot({ clip }));
    const ink = async (i) => changedPixels(await page.screenshot({ clip: regions[i] }), blanks[i]);

    const pen = await cdpPen(page);
    const draw = async (y) => {
      const before = (await databaseRows(page, "strokes")).length;
      await pen("mouseMoved", x0, y);
      await pen("mousePressed", x0, y);
      for (let i = 1; i <= 24; i++) await pen("mouseMoved", x0 + i * 10, y + (i % 2) * 6);
      await pen("mouseReleased", x0 + 240, y);
      await until(
        () => databaseRows(page, "strokes"),
        (r) => r.length === before + 1,
        "the stroke stored",
      );
    };

    const openHistory = async () => {
      await page.getByRole("button", { name: "设置", exact: true }).first().click();
      const settings = page.getByRole("dialog", { name: "设置" });
      await settings.getByRole("tab", { name: "同步与快照", exact: true }).click();
      const history = settings.getByRole("region", { name: "版本历史与备份" });
      await history.waitFor();
      // The open workspace is the document it starts at.
      assert.equal(
        (await history.getByRole("combobox", { name: "文档" }).innerText()).trim(),
        "未命名工作区",
      );
      return { settings, history };
    };
    const close = async (settings) => {
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "detached" });
    };

    await draw(rows[0]);
    // The automatic runs settle first: the automatic version they make comes before the saved one.
    await until(
      async () => ({
        queued: (await databaseRows(page, "syncOpsV2")).length,
        status: (await databaseRows(page, "kv")).find((r) => r.key === "sync-device-status")?.value
          ?.status,
      }),
      (s) => s.queued === 0 && s.status === "idle",
      "the automatic runs settled",
      60_000,
    );
    let { settings, history } = await openHistory();
    await history.getByRole("button", { name: "保存当前版本" }).click();
    await history.getByText("已保存当前版本").waitFor();
    const saved = await history
      .getByRole("list", { name: "版本历史" })
      .getByRole("listitem")
      .count();
    assert.ok(saved >= 1, "the saved version is listed");
    await close(settings);

    await draw(rows[1]);
    await until(ink.bind(null, 1), (n) => n > 40, "the second stroke drawn");
    ({ settings, history } = await openHistory());
    // A refused request shows the server's answer and lists nothing; asking again lists.
    await standIn.addFault({
      path: { regex: "/api/documents/[^/]+/snapshots$" },
      method: "GET",
      status: 500,
      body: { detail: "boom" },
      times: 1,
    });
    await history.getByRole("button", { name: "加载版本历史" }).click();
    await history.getByText("同步请求失败 500 (boom)").waitFor();
    assert.equal(await history.getByRole("list", { name: "版本历史" }).count(), 0);
    await history.getByRole("button", { name: "加载版本历史" }).click();
    const list = history.getByRole("list", { name: "版本历史" });
    await list.waitFor();
    const items = list.getByRole("listitem");
    assert.equal(await items.count(), saved);
    assert.deepEqual(await axeViolations(page, undefined, "dialog.vel-settings-dialog"), []);
    // Pushes fail from here on, so no sync run's refresh can stand in for the restore's own.
    await standIn.addFault({ path: "/api/sync/ops", method: "POST", status: 500, times: 1000 });
    // The newest version, listed first, is the one saved with the first stroke.
    const restoreClickedAt = Date.now();
    await items.first().getByRole("button", { name: "恢复" }).click();
    await history.getByText("正在请求服务器…").waitFor();
    await history.getByText("已恢复所选版本，恢复前的内容已保存在版本历史中").waitFor();
    assert.equal(await items.count(), saved + 1, "the version before the restore is listed too");
    const newest = await items.first().locator(".apple-row-title").innerText();
    const listedAt = new Date(newest.replace(/\//g, "-").replace(" ", "T")).getTime();
    assert.ok(
      listedAt >= Math.floor(restoreClickedAt / 1000) * 1000 - 60_000,
      `newest version listed at ${newest}`,
    );
    await close(settings);

    await until(
      () => databaseRows(page, "strokes"),
      (r) => r.length === 1,
      "one stroke stored after the restore",
    );
    await until(ink.bind(null, 1), (n) => n < 10, "the second stroke gone from the canvas");
    assert.ok((await ink(0)) > 40, "the first stroke still drawn");
    await standIn.control("faults", { method: "DELETE" });
    assert.deepEqual(pageErrors.map(String), []);
  },
  { signIn: true, timeoutMs: 180_000, tiers: BOTH_TIERS },
);
