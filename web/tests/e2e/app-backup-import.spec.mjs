// A backup package imported twice from the library's "导入资料", in Chromium's
// tier and in WebKitGTK's "specular" one: two separate workspaces; the clip
// of the built-in sample in one of them brings the deleted sample back at its page;
// a clip on a PDF's companion notes turns the reader to its page.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";
import { register } from "tsx/esm/api";
import { storeChunk, TINY_PNG } from "./support/appAssets.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

register();
const fixtures = await import("../../pdf/testSupport/pdfFixtures.ts");
const fivePages = Buffer.from(await fixtures.numberedPdf(5));
const TINY_PNG_B64 = TINY_PNG.toString("base64");

const board = (id, title, extra = {}) => ({
  id,
  title,
  kind: "board",
  folderId: null,
  tags: [],
  starred: false,
  pinned: false,
  trashedAt: null,
  coverDataUrl: null,
  syncState: "local-only",
  sourceSha256: null,
  pageCount: 1,
  createdAt: 1,
  updatedAt: 1,
  lastOpenedAt: 0,
  readingState: {
    page: 1,
    scrollY: 0,
    zoom: 1,
    cameraX: 0,
    cameraY: 0,
    scratchpadOpen: false,
    scratchpadSplitRatio: 0.34,
  },
  ...extra,
});

/** A package written by Python's zipfile, so the reader meets a file it did not write itself. */
function backupFile() {
  const dir = scratchDir("velto-backup-e2e-");
  const manifest = {
    schemaVersion: "2.0",
    rootDoc: board("wsb", "备份工作区", {
      workspace: {
        resources: [
          { id: "canvas:wsb", kind: "canvas", label: "画布", targetId: "workspace-canvas:wsb:c1" },
        ],
        panes: [],
      },
    }),
    childDocs: [],
    spatialLinks: [],
    strokes: [],
    notes: [],
    images: [],
    pageFrames: [],
    clips: [
      {
        id: "clip1",
        targetId: "workspace-canvas:wsb:c1",
        x: 120,
        y: 120,
        width: 220,
        height: 140,
        createdAt: 1,
        imageDataUrl: `data:image/png;base64,${TINY_PNG.toString("base64")}`,
        sourceDocId: "velto-sample-v1",
        sourcePage: 3,
        sourceRect: { minX: 54, minY: 483, maxX: 558, maxY: 541 },
      },
    ],
  };
  const manifestPath = path.join(dir, "manifest.json");
  writeFileSync(manifestPath, JSON.stringify(manifest));
  const file = path.join(dir, "讲义备份.velto");
  execFileSync("python3", [
    "-c",
    "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z: z.write(sys.argv[2], 'manifest.json')",
    file,
    manifestPath,
  ]);
  return file;
}

test(
  "a backup imported twice gives two workspaces, and its sample clip brings the sample back at page 3",
  async ({ newPage, appUrl, pageErrors }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const file = backupFile();
    for (let i = 0; i < 2; i++) {
      if (i > 0) await page.getByRole("button", { name: "返回书架" }).click();
      const chooser = page.waitForEvent("filechooser");
      await page.getByRole("button", { name: "导入资料" }).click();
      await (await chooser).setFiles(file);
      await page.locator(".study-workspace .vel-canvas").first().waitFor();
    }
    const roots = await until(
      async () => (await databaseRows(page, "documents")).filter((d) => d.title === "备份工作区"),
      (list) => list.length === 2,
      "two imported workspaces",
    );
    assert.notEqual(roots[0].id, roots[1].id);
    assert.ok(!roots.some((r) => r.id === "wsb"));
    const clips = await databaseRows(page, "clips");
    assert.equal(clips.length, 2);
    assert.equal(new Set(clips.map((c) => c.id)).size, 2);
    assert.ok(clips.every((c) => c.sourceDocId === "velto-sample-v1"));

    await page.getByRole("button", { name: "P.3" }).first().click();
    const sample = await until(
      async () => (await databaseRows(page, "documents")).find((d) => d.id === "velto-sample-v1"),
      (doc) => doc?.title === "Velto 示例 PDF" && doc.pageCount === 12,
      "the sample recreated",
    );
    assert.equal(sample.kind, "pdf");
    await until(
      async () => (await databaseRows(page, "documents")).find((d) => d.id === "velto-sample-v1"),
      (doc) => doc?.readingState?.page === 3,
      "the reader at page 3",
    );
    assert.deepEqual(pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);

test(
  "a clip on a PDF's companion notes turns the reader beside them to the page it was cut from",
  async ({ newPage, appUrl, pageErrors }) => {
    const page = await newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(appUrl("/"));
    await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "导入资料" }).click();
    await (
      await chooser
    ).setFiles({ name: "五页.pdf", mimeType: "application/pdf", buffer: fivePages });
    await page
      .getByRole("dialog", { name: "打开 PDF" })
      .getByRole("button", { name: "新建工作区" })
      .click();
    await page.locator(".pdf-page-frame").first().waitFor();
    await page.getByRole("button", { name: "展开伴生笔记区" }).click();
    const panel = page.locator(".pdf-reader-area .vel-canvas").last();
    await panel.waitFor();
    const docId = await page.evaluate(
      async ([file, png]) => {
        const { useVelStore } = await import(`/assets/${file}`);
        const s = useVelStore.getState();
        const doc = s.documents.find((d) => d.kind === "pdf" && d.title.startsWith("五页"));
        const targetId = `pdf-scratch-page:${doc.id}:1`;
        const clip = {
          id: "back-to-four",
          targetId,
          x: 40,
          y: 40,
          width: 200,
          height: 120,
          createdAt: 1,
          imageDataUrl: `data:image/png;base64,${png}`,
          sourceDocId: doc.id,
          sourcePage: 4,
          sourceRect: { minX: 20, minY: 20, maxX: 200, maxY: 60 },
        };
        const done = s.recordTargetEdit(targetId, [
          { collection: "clipsByTarget", removed: [], inserted: [{ entity: clip, index: 0 }] },
        ]);
        if (!done) throw new Error("the clip was refused");
        return doc.id;
      },
      [storeChunk, TINY_PNG_B64],
    );
    const back = page.locator(".pdf-reader-area").getByRole("button", { name: "P.4" });
    await back.click();
    const reading = await until(
      async () =>
        page.evaluate(async (file) => {
          const { useVelStore } = await import(`/assets/${file}`);
          return useVelStore.getState().pdfCurrentPage;
        }, storeChunk),
      (current) => current === 4,
      "the reader at page 4",
    );
    assert.equal(reading, 4);
    // Page 4's frame comes to the middle of the reader once the scroll lands.
    const middle = await until(
      async () =>
        page.evaluate((id) => {
          const view = document.querySelector(`[data-pdf-doc-id="${id}"] .pdf-viewport`);
          const box = view.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return hit?.closest(".pdf-page-frame")?.getAttribute("data-page") ?? null;
        }, docId),
      (shown) => shown === "4",
      "page 4 in the middle of the reader",
    );
    assert.equal(middle, "4");
    assert.deepEqual(pageErrors, []);
  },
  { tiers: BOTH_TIERS, timeoutMs: 90_000 },
);
