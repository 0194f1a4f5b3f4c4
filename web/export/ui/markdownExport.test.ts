import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_LAYERS } from "../../core/layers";
import { freshStore } from "../../store/testSupport";
import { useVelStore } from "../../store/useVelStore";
import { readVeltoPackage, writeVeltoPackage, type ReadPackage20 } from "../../store/veltoPackage";
import { bundle, PDF, PDF_HASH, record } from "../../store/slices/testSupport/bundles";
import type { PageScopeInput } from "../model/pageRange";
import { exportPageMarkdown } from "./markdownExport";
import { scratchDir } from "../../tests/scratchDir";

const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const PNG = "data:image/png;base64,iVBORw0KGgo=";
const JPEG = "data:image/jpeg;base64,/9j/4AAQ";
const store = () => useVelStore.getState();
const box = { x: 0, y: 0, width: 10, height: 10 };

const note = (id: string, targetId: string, content: string, extra = {}) => ({
  ...box,
  id,
  targetId,
  content,
  createdAt: 1,
  updatedAt: 1,
  collapsed: false,
  ...extra,
});

/** A workspace holding the DOCX "周报.docx" (3 pages) with notes on pages, page notes and its canvas. */
async function docxWorkspace(): Promise<{ workspaceId: string; docId: string }> {
  const b = bundle();
  const docx = record("pdf", "d", {
    kind: "docx",
    title: "周报.docx",
    parentWorkspaceId: "ws",
    pageCount: 3,
  });
  const workspace = b.document.workspace as { resources: unknown[] };
  const doc = {
    ...b.document,
    workspace: {
      ...workspace,
      resources: [...workspace.resources, { id: "r-d", kind: "docx", label: "周报", docId: "d" }],
    },
  };
  const bytes = await writeVeltoPackage(
    {
      ...b,
      document: doc,
      childDocs: [...b.childDocs, docx],
      content: {
        ...b.content,
        notes: [
          note("n2", "docx-page:d:2", "第二页 $a^2$"),
          // Hidden below: page 3 counts as annotated only while its layer shows.
          note("n3", "docx-page:d:3", "第三页", { layerId: "ai-notes" }),
          note("np", "pdf-scratch-page:d:2", "随页笔记"),
          note("ng", "pdf-scratch-doc:d", "全局画布"),
          // The same page of another document stays out.
          note("nx", "pdf-page:a:2", "别的页面"),
        ],
        clips: [
          {
            ...box,
            id: "c1",
            targetId: "pdf-scratch-page:d:2",
            createdAt: 1,
            imageDataUrl: PNG,
            sourceDocId: "d",
            sourcePage: 2,
            sourceRect: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
          },
        ],
        images: [{ ...box, id: "i1", targetId: "docx-page:d:2", createdAt: 1, imageDataUrl: JPEG }],
      },
    },
    new Map([[PDF_HASH, PDF]]),
  );
  const root = await store().importBackupPackage((await readVeltoPackage(bytes)) as ReadPackage20);
  const child = store().documents.find((d) => d.title === "周报.docx");
  if (!child) throw new Error("the DOCX was not imported");
  return { workspaceId: root.id, docId: child.id };
}

/** Entry names by Python's zipfile (after `unzip -t`) and the text of notes.md. */
function readZip(bytes: Uint8Array): { names: string[]; notes: string } {
  const path = join(scratchDir("md-zip-"), "out.zip");
  writeFileSync(path, bytes);
  execFileSync("unzip", ["-tq", path]);
  return JSON.parse(
    execFileSync(
      PYTHON,
      [
        "-c",
        "import sys,zipfile,json;z=zipfile.ZipFile(sys.argv[1]);" +
          "print(json.dumps({'names':sorted(i.filename for i in z.infolist() if not i.is_dir()),'notes':z.read('notes.md').decode('utf-8')}))",
        path,
      ],
      { encoding: "utf8" },
    ),
  ) as { names: string[]; notes: string };
}

async function exported(scope: PageScopeInput, scratchpad?: boolean) {
  const { workspaceId, docId } = await docxWorkspace();
  const result = await exportPageMarkdown({
    workspaceId,
    docId,
    kind: "docx-page",
    title: "周报.docx",
    pageCount: 3,
    scope,
    ...(scratchpad === undefined ? {} : { scratchpad }),
  });
  return { docId, result, zip: readZip(new Uint8Array(await result.blob.arrayBuffer())) };
}

beforeEach(async () => {
  await freshStore([]);
});

describe("a DOCX tab's Markdown bundle", () => {
  it("holds the chosen pages' notes with their page notes, global canvas and clips", async () => {
    const { docId, result, zip } = await exported({ pageScope: "range", range: "2" });
    expect(result.name).toBe("周报-markdown.zip");
    expect(zip.names).toEqual(["attachments/clip-p2-2.png", "attachments/image-1.jpg", "notes.md"]);
    expect(zip.notes).toContain("# 周报.docx\n\n笔迹 0 · 笔记 3 · 附件 2\n");
    expect(zip.notes).toContain(
      [
        `## 1 · docx-page:${docId}:2\n\n第二页 $a^2$`,
        `## 2 · pdf-scratch-page:${docId}:2\n\n随页笔记`,
        `## 3 · pdf-scratch-doc:${docId}\n\n全局画布`,
      ].join("\n\n"),
    );
    for (const text of [
      "随页笔记",
      "全局画布",
      "![image](attachments/image-1.jpg)",
      "![clip-p2](attachments/clip-p2-2.png)",
    ])
      expect(zip.notes).toContain(text);
    for (const text of ["第三页", "别的页面"]) expect(zip.notes).not.toContain(text);
  });

  it.each([
    [
      "every page",
      { pageScope: "all" } as PageScopeInput,
      undefined,
      ["第二页", "第三页", "全局画布"],
      [],
    ],
    [
      "no page notes",
      { pageScope: "all" } as PageScopeInput,
      false,
      ["第二页", "第三页"],
      ["随页笔记", "全局画布"],
    ],
    [
      "the current page",
      { pageScope: "current", currentPage: 9 } as PageScopeInput,
      undefined,
      ["第三页"],
      ["第二页"],
    ],
  ])("takes %s", async (_name, scope, scratchpad, present: string[], absent: string[]) => {
    const { zip } = await exported(scope, scratchpad);
    for (const text of present) expect(zip.notes).toContain(text);
    for (const text of absent) expect(zip.notes).not.toContain(text);
  });

  it("counts pages as annotated only by what visible layers show", async () => {
    const { workspaceId, docId } = await docxWorkspace();
    const run = () =>
      exportPageMarkdown({
        workspaceId,
        docId,
        kind: "docx-page",
        title: "周报.docx",
        pageCount: 3,
        scope: { pageScope: "annotated" },
        scratchpad: false,
      });
    expect(readZip(new Uint8Array(await (await run()).blob.arrayBuffer())).notes).toContain(
      "第三页",
    );
    const hidden = DEFAULT_LAYERS.map((l) => (l.id === "ai-notes" ? { ...l, visible: false } : l));
    await store().updateDocument(docId, { layers: hidden }, false);
    const notes = readZip(new Uint8Array(await (await run()).blob.arrayBuffer())).notes;
    expect(notes).toContain("第二页");
    expect(notes).not.toContain("第三页");
  });

  it("serves a PDF tab from the same bundle by its own pages", async () => {
    await docxWorkspace();
    const pdf = store().documents.find((d) => d.title === "a" && d.kind === "pdf")!;
    const result = await exportPageMarkdown({
      workspaceId: pdf.parentWorkspaceId as string,
      docId: pdf.id,
      title: "讲义.pdf",
      pageCount: 2,
      scope: { pageScope: "annotated" },
    });
    expect(result.name).toBe("讲义-markdown.zip");
    const { notes } = readZip(new Uint8Array(await result.blob.arrayBuffer()));
    expect(notes).toContain(`笔迹 1 · 笔记 1 · 附件 0\n\n## 1 · pdf-page:${pdf.id}:2\n\n别的页面`);
    for (const text of ["第二页", "随页笔记", "全局画布"]) expect(notes).not.toContain(text);
  });

  it("fails with the document's title when no page fits", async () => {
    await expect(exported({ pageScope: "selected", selectedPages: [7] })).rejects.toThrow(
      "《周报.docx》没有符合条件的页面",
    );
  });
});
