// The workspace view of shared workspaces in Chromium over the real store and
// IndexedDB: a guest's private layout over the host's, its reset pill and the
// guest's read-only panes, and a subset of allowed resources.
import { assert, pageResult, test } from "./harness.mjs";

async function open({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  await page.goto(testPageUrl("workspace-guest.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api };
}

const groupCount = (page, n) =>
  page.waitForFunction((count) => window.__testApi.shown().length === count, n);

test("a guest arranges the panes privately, follows the host until then, and 恢复房主排版 goes back", async (ctx) => {
  const { page, api } = await open(ctx);
  const ids = await api("setup");
  const stored = await api("storedWorkspace", ids.ws);
  await api("show", ids.ws, true, null);
  await groupCount(page, 2);
  const reset = page.getByRole("button", { name: "恢复房主排版" });
  assert.deepEqual(await api("shown"), [
    { tabs: [ids.main, ids.second], active: ids.main },
    { tabs: [ids.third, ids.image], active: ids.image },
  ]);
  assert.equal(await reset.count(), 0);

  // Browse-only: no structure edits; the picture is read-only, the canvas is not.
  assert.equal(await page.getByRole("button", { name: "向右拆分" }).count(), 0);
  assert.equal(
    await page.locator(`[data-flag-pane="${ids.image}"]`).getAttribute("data-read-only"),
    "true",
  );
  assert.equal(
    await page.locator(`[data-flag-pane="${ids.main}"]`).getAttribute("data-read-only"),
    "false",
  );

  // Until the guest changes anything, the host's changes come through.
  await api("hostChanges", ids.ws, "single");
  await groupCount(page, 1);
  await api("hostChanges", ids.ws, "split-2");
  await groupCount(page, 2);
  assert.equal(await reset.count(), 0);

  // The guest's tab switch is theirs alone.
  const held = await api("heldWorkspace", ids.ws);
  await page.locator(`[data-dock-tab-id="${ids.second}"] [role="tab"]`).click();
  await reset.waitFor();
  const mine = await api("shown");
  assert.ok(
    mine.some((g) => g.active === ids.second),
    JSON.stringify(mine),
  );
  assert.equal(await api("heldWorkspace", ids.ws), held);
  assert.equal(await api("storedWorkspace", ids.ws), stored);
  assert.match(await api("guestEntry", ids.ws), new RegExp(`"activeTabId":"${ids.second}"`));

  // From now on the host's layout no longer replaces the guest's.
  await api("hostChanges", ids.ws, "single");
  await page.waitForTimeout(100);
  assert.deepEqual(await api("shown"), mine);

  await reset.click();
  await groupCount(page, 1);
  await reset.waitFor({ state: "detached" });
  assert.equal(await api("guestEntry", ids.ws), null);
  // Reset, the guest follows the host again.
  await api("hostChanges", ids.ws, "split-2");
  await groupCount(page, 2);
  assert.equal(await api("storedWorkspace", ids.ws), stored);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("a guest's stored layout comes back after a reload; one naming a resource that is gone falls back to the host's", async (ctx) => {
  const { page, api } = await open(ctx);
  const ids = await api("setup");
  await api("show", ids.ws, true, null);
  await groupCount(page, 2);
  await page.locator(`[data-dock-tab-id="${ids.third}"] [role="tab"]`).click();
  await page.getByRole("button", { name: "恢复房主排版" }).waitFor();
  const entry = await api("guestEntry", ids.ws);

  await page.reload();
  await pageResult(page);
  await api("show", ids.ws, true, null);
  await groupCount(page, 2);
  assert.equal((await api("shown"))[1].active, ids.third);
  await page.getByRole("button", { name: "恢复房主排版" }).waitFor();

  // A stored tab of a canvas the workspace no longer has: the host's layout is shown.
  await page.evaluate(
    ([key, text]) => sessionStorage.setItem(key, text),
    [`velto:guest-dock:tok:${ids.ws}`, entry.replaceAll(ids.third, "gone-canvas")],
  );
  await page.reload();
  await pageResult(page);
  await api("show", ids.ws, true, null);
  await groupCount(page, 2);
  assert.equal((await api("shown"))[1].active, ids.image);
  assert.equal(await page.getByRole("button", { name: "恢复房主排版" }).count(), 0);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("allowed resources reduce the explorer, the tabs and the panes' documents", async (ctx) => {
  const { page, api } = await open(ctx);
  const ids = await api("setup");
  await api("addPdf", ids.ws);
  await api("show", ids.ws, false, null);
  await groupCount(page, 2);
  const allDocs = await page.locator(`[data-flag-pane="${ids.main}"]`).getAttribute("data-docs");

  await api("show", ids.ws, false, [ids.second, ids.image]);
  await page.waitForFunction((id) => !document.querySelector(`[data-flag-pane="${id}"]`), ids.main);
  const rows = await page
    .locator("[data-workspace-resource]")
    .evaluateAll((els) => els.map((el) => el.getAttribute("data-dock-resource-id")));
  assert.deepEqual(rows.sort(), [ids.second, ids.image].sort());
  assert.deepEqual(await api("shown"), [
    { tabs: [ids.second], active: ids.second },
    { tabs: [ids.image], active: ids.image },
  ]);
  // The workspace's own record stays; the PDF's, not allowed, goes.
  const docs = (
    await page.locator(`[data-flag-pane="${ids.second}"]`).getAttribute("data-docs")
  ).split(",");
  assert.equal(allDocs.split(",").length, 2, allDocs);
  assert.deepEqual(docs, [ids.ws]);
  // Not a guest: editable panes, and no private layout.
  assert.equal(
    await page.locator(`[data-flag-pane="${ids.image}"]`).getAttribute("data-read-only"),
    "false",
  );
  assert.equal(await page.getByRole("button", { name: "恢复房主排版" }).count(), 0);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});

test("a guest's clicks move the focus of their own layout, back to the host's active group too", async (ctx) => {
  const { page, api } = await open(ctx);
  const ids = await api("setup");
  await api("show", ids.ws, true, null);
  await groupCount(page, 2);
  const focused = () =>
    page.locator("[data-dock-group-id]").evaluateAll((els) => els.map((el) => el.dataset.focused));
  assert.deepEqual(await focused(), ["true", "false"]);
  await page.locator(`[data-flag-pane="${ids.image}"]`).click();
  await page.getByRole("button", { name: "恢复房主排版" }).waitFor();
  assert.deepEqual(await focused(), ["false", "true"]);
  // The host's active group is the left one; the guest's click must still reach their layout.
  await page.locator(`[data-flag-pane="${ids.main}"]`).click();
  await page.waitForFunction(
    () => document.querySelector("[data-dock-group-id]")?.getAttribute("data-focused") === "true",
  );
  assert.deepEqual(await focused(), ["true", "false"]);
  assert.deepEqual(ctx.pageErrors.map(String), []);
});
