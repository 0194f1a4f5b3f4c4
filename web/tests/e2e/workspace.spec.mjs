// Workspaces in Chromium on the built front end: a PDF imported through the
// shell's import handler becomes a workspace; edits to it, a removal and its
// undo survive a reload of the page.
import { register } from "tsx/esm/api";
import { BOTH_TIERS, assert, pageResult, test } from "./harness.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
// An import takes only files the reader can open.
const twoPages = Buffer.from(await fixtures.numberedPdf(2)).toString("base64");

const call = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);

async function openPage(newPage, testPageUrl) {
  const page = await newPage();
  await page.goto(testPageUrl("workspace.html"));
  await pageResult(page);
  return page;
}

test("an imported PDF becomes a workspace whose resources, folder, layout and undone removal survive a reload", async ({
  newPage,
  testPageUrl,
  pageErrors,
}) => {
  const page = await openPage(newPage, testPageUrl);
  const ws = await call(page, "importPdf", "讲义.pdf", twoPages);
  assert.ok(ws, "the import opened a workspace");
  const imported = await call(page, "summary", ws);
  assert.deepEqual(
    imported.resources.map((r) => [r.kind, r.label]),
    [
      ["canvas", "全局画布"],
      ["pdf", "讲义"],
      ["companion", "随页笔记"],
    ],
  );
  assert.deepEqual(imported.child, { kind: "pdf", trashedAt: null });

  const image = await call(page, "addImage", ws);
  await call(page, "addWeb", ws, "https://example.com/notes");
  const folder = await call(page, "folderHolding", ws, "图片", image);
  await call(page, "preset", ws, "split-2");
  await call(page, "removePdf", ws);
  const removed = await call(page, "summary", ws);
  assert.ok(!removed.resources.some((r) => r.kind === "pdf"), "the PDF resource is gone");
  assert.equal(typeof removed.storedChildTrashedAt, "number");
  assert.equal(await call(page, "undo", ws), true);
  const before = await call(page, "summary", ws);
  assert.deepEqual(before.child, { kind: "pdf", trashedAt: null });

  await page.reload();
  await pageResult(page);
  const after = await call(page, "summary", ws);
  assert.deepEqual(after.resources, before.resources);
  assert.deepEqual(after.resources.map((r) => r.kind).sort(), [
    "canvas",
    "companion",
    "image",
    "pdf",
    "web",
  ]);
  assert.equal(after.resources.find((r) => r.kind === "image").groupId, folder);
  assert.deepEqual(after.groups, [{ id: folder, name: "图片" }]);
  assert.equal(after.dockPreset, "split-2");
  assert.deepEqual(after.dockRoot, before.dockRoot);
  assert.deepEqual(after.child, { kind: "pdf", trashedAt: null });
  assert.equal(after.storedChildTrashedAt, null);
  assert.deepEqual(after.openTabIds, [ws]);
  assert.equal(after.activeTabId, ws);
  assert.deepEqual(after.hydrated, [ws]);
  assert.equal(after.error, null);
  assert.deepEqual(pageErrors, []);
});

// Reads the app's own database as it is stored.
const storedLibrary = (page) =>
  page.evaluate(async () => {
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open("VeltoDB");
      open.onsuccess = () => resolve(open.result);
      open.onerror = () => reject(open.error);
    });
    const all = (table) =>
      new Promise((resolve, reject) => {
        if (!db.objectStoreNames.contains(table)) return resolve([]);
        const request = db.transaction(table).objectStore(table).getAll();
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      });
    const [documents, kv] = [await all("documents"), await all("kv")];
    db.close();
    return {
      documents: documents.map((d) => ({
        id: d.id,
        kind: d.kind,
        title: d.title,
        parent: d.parentWorkspaceId ?? null,
      })),
      session: kv.find((row) => row.key === "workspace-session")?.value ?? null,
    };
  });

test(
  "a PDF dropped on the main shell becomes a workspace that is open again after a reload",
  async ({ newPage, appUrl, pageErrors }) => {
    const page = await newPage();
    await page.goto(appUrl("/"));
    await page.locator("[data-velto-ready]").waitFor();
    await page.evaluate((base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], "拖入.pdf", { type: "application/pdf" }));
      const target = document.querySelector(".vel-app");
      target.dispatchEvent(
        new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }),
      );
      target.dispatchEvent(
        new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }),
      );
    }, twoPages);
    // With no remembered open mode the library asks how the PDF opens.
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "新建工作区" })
      .click();
    await page.waitForFunction(async () => {
      const names = (await indexedDB.databases()).map((d) => d.name);
      return names.includes("VeltoDB");
    });
    let stored = await storedLibrary(page);
    for (let i = 0; i < 100 && !stored.session; i++) {
      await page.waitForTimeout(30);
      stored = await storedLibrary(page);
    }
    await page.reload();
    await page.locator("[data-velto-ready]").waitFor();
    stored = await storedLibrary(page);
    const root = stored.documents.find((d) => d.parent === null);
    assert.deepEqual(root && { kind: root.kind, title: root.title }, {
      kind: "board",
      title: "拖入.pdf",
    });
    assert.deepEqual(
      stored.documents.filter((d) => d.parent === root.id).map((d) => [d.kind, d.title]),
      [["pdf", "拖入.pdf"]],
    );
    assert.deepEqual(stored.session, {
      openTabIds: [root.id],
      activeTabId: root.id,
      recentIds: [root.id],
    });
    assert.deepEqual(pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);
