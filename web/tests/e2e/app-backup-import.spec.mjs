// A backup package imported twice from the library's "导入资料", in Chromium's
// tier and in WebKitGTK's "specular" one: two separate workspaces; the clip
// of the built-in sample in one of them brings the deleted sample back at its page.
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { databaseRows, until } from "./support/appData.mjs";
import { TINY_PNG } from "./support/appAssets.mjs";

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
  const dir = mkdtempSync(path.join(tmpdir(), "velto-backup-e2e-"));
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
