// A link followed in another window into a workspace the main window does not
// show, in Chromium on the built app: the main screen opens that workspace and
// its canvas shows the box; a malformed message, or one naming a trashed
// workspace or another window, changes nothing.
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { BOTH_TIERS, assert, pageResult, test } from "./harness.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const storeChunk = readdirSync(path.join(repoRoot, "build/web/assets")).find((name) =>
  /^app-store-.*\.js$/.test(name),
);

const BOX = { minX: 3000, minY: 2000, maxX: 3100, maxY: 2050 };

/** Workspaces 甲, 乙 and a trashed 丙 on the main screen, which shows 甲 or the library. */
async function mainScreen({ newPage, appUrl }, shows) {
  const page = await newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(appUrl("/"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const ids = await page.evaluate(
    async ([file, showLibrary]) => {
      const { flushPersistence, useVelStore } = await import(`/assets/${file}`);
      const s = () => useVelStore.getState();
      const a = await s().createWorkspace("甲");
      const b = await s().createWorkspace("乙");
      // A note far out on 乙's canvas, so the canvas draws its object layer with the camera.
      while (!s().hydratedWorkspaceIds.includes(b.id))
        await new Promise((resolve) => setTimeout(resolve, 20));
      s().addNote({
        id: "far-note",
        targetId: `board:${b.id}`,
        content: "远处",
        x: 3000,
        y: 2000,
        createdAt: 1,
      });
      const trashed = await s().createWorkspace("丙");
      await s().updateDocument(trashed.id, { trashedAt: Date.now() });
      if (showLibrary) s().goToLibrary();
      else s().openTab(a.id);
      await s().waitForWorkspaceWrites();
      await flushPersistence();
      return { a: a.id, b: b.id, trashed: trashed.id };
    },
    [storeChunk, shows === "library"],
  );
  // A fresh start: 乙 is not loaded until something opens it.
  await page.reload();
  if (shows === "library") await page.locator(`[data-document-id="${ids.b}"]`).waitFor();
  else await page.locator(`.study-workspace[data-workspace-id="${ids.a}"]`).waitFor();
  const loaded = await page.evaluate(
    async (file) => (await import(`/assets/${file}`)).useVelStore.getState().hydratedWorkspaceIds,
    storeChunk,
  );
  assert.ok(!loaded.includes(ids.b), "乙 is not loaded yet");
  const activeTab = () =>
    page.evaluate(
      async (file) => (await import(`/assets/${file}`)).useVelStore.getState().activeTabId,
      storeChunk,
    );
  return { page, ids, activeTab };
}

/** A second window of the same origin, publishing on the app's bus. */
async function otherWindow({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.goto(testPageUrl("bus.html"));
  await pageResult(page);
  return (message) => page.evaluate((m) => window.__testApi.send(m), message);
}

/** The world point at the middle of a canvas, from the camera its object layer is drawn with. */
function viewCentre(page, target) {
  return page.evaluate((t) => {
    const canvas = document.querySelector(`.vel-canvas[data-target-id="${t}"]`);
    const layer = canvas?.querySelector(".vel-object-world");
    const found = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(
      layer?.style.transform ?? "",
    );
    if (!found) return null;
    const [x, y, zoom] = found.slice(1).map(Number);
    const box = canvas.getBoundingClientRect();
    return { x: (box.width / 2 - x) / zoom, y: (box.height / 2 - y) / zoom };
  }, target);
}

for (const shows of ["workspace", "library"]) {
  test(
    `from the ${shows} shown, a link from another window opens the other workspace at its box`,
    async (ctx) => {
      const { page, ids, activeTab } = await mainScreen(ctx, shows);
      const send = await otherWindow(ctx);
      const before = await activeTab();
      const anchor = (workspaceId) => ({
        kind: "canvas-selection",
        targetId: `board:${workspaceId}`,
        docId: workspaceId,
        bbox: BOX,
      });
      const navigate = (workspaceId, target, targetWinId = "main") =>
        send({ type: "spatial-link-navigate", workspaceId, target, targetWinId });

      // Dropped: a box with a hole, an unknown kind, a trashed workspace, an unknown one,
      // and a link meant for a pop-out window.
      await navigate(ids.b, { ...anchor(ids.b), bbox: { ...BOX, minY: null } });
      await navigate(ids.b, { ...anchor(ids.b), kind: "teleport" });
      await navigate(ids.trashed, anchor(ids.trashed));
      await navigate("no-such-workspace", anchor("no-such-workspace"));
      await navigate(ids.b, anchor(ids.b), "popout-1");
      await page.waitForTimeout(500);
      assert.equal(await activeTab(), before, "nothing was opened");
      assert.equal(await page.locator(`[data-workspace-id="${ids.b}"]`).count(), 0);

      await navigate(ids.b, anchor(ids.b));
      await page.locator(`.study-workspace[data-workspace-id="${ids.b}"]`).waitFor();
      assert.equal(await activeTab(), ids.b);
      await page.waitForFunction(
        ([t, want]) => {
          const layer = document.querySelector(
            `.vel-canvas[data-target-id="${t}"] .vel-object-world`,
          );
          const found = /translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(
            layer?.style.transform ?? "",
          );
          return found && Math.abs(Number(found[1])) > want;
        },
        [`board:${ids.b}`, 1000],
      );
      const shown = await viewCentre(page, `board:${ids.b}`);
      assert.ok(
        shown && Math.abs(shown.x - 3050) < 1 && Math.abs(shown.y - 2025) < 1,
        JSON.stringify(shown),
      );
      assert.deepEqual(ctx.pageErrors.map(String), []);
    },
    { tiers: BOTH_TIERS },
  );
}
