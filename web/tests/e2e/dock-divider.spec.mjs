// A divider dragged slowly from the main screen, each move painted before the
// next, as a hand drags it: the split keeps the sizes where it was let go,
// moved by the pointer's travel and no more.
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { storeChunk } from "./support/appAssets.mjs";

test(
  "a slow divider drag leaves the split where the pointer let go",
  async ({ newPage, appUrl }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const ws = await page.evaluate(async (file) => {
      const { flushPersistence, useVelStore } = await import(`/assets/${file}`);
      const s = () => useVelStore.getState();
      const ws = await s().createWorkspace("分栏");
      await s().setWorkspaceDockPreset(ws.id, "split-2");
      s().goToLibrary();
      await s().waitForWorkspaceWrites();
      await flushPersistence();
      return ws.id;
    }, storeChunk);
    await page.getByRole("button", { name: "打开 分栏" }).click();
    const sizes = () =>
      page.evaluate(
        async ([file, id]) => {
          const { useVelStore } = await import(`/assets/${file}`);
          return useVelStore.getState().documents.find((d) => d.id === id).workspace.dockRoot.sizes;
        },
        [storeChunk, ws],
      );
    const divider = page.getByRole("separator", { name: "调整窗格宽度" });
    await divider.waitFor();
    const grid = await page.locator(".study-pane-grid").boundingBox();
    const box = await divider.boundingBox();
    const painted = () =>
      page.evaluate(
        () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
      );
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    assert.deepEqual(await sizes(), [50, 50]);
    await page.mouse.move(x, y);
    await page.mouse.down();
    for (let step = 1; step <= 6; step++) {
      await page.mouse.move(x - step * 25, y);
      await painted();
    }
    await page.mouse.up();
    await painted();
    const expected = 50 - (150 / grid.width) * 100;
    let after = null;
    for (let i = 0; i < 100; i++) {
      after = await sizes();
      if (after[0] !== 50) break;
      await page.waitForTimeout(50);
    }
    assert.ok(Math.abs(after[0] - expected) < 0.5, `${after} against ${expected}`);
    assert.ok(Math.abs(after[0] + after[1] - 100) < 1e-9, String(after));
  },
  { tiers: BOTH_TIERS },
);
