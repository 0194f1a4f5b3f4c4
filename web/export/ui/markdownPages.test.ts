import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { freshStore } from "../../store/testSupport";
import { useVelStore } from "../../store/useVelStore";
import { readVeltoPackage, writeVeltoPackage, type ReadPackage20 } from "../../store/veltoPackage";
import { bundle, PDF, PDF_HASH, record } from "../../store/slices/testSupport/bundles";
import type { PageScope } from "../model/pageRange";
import { exportPageMarkdown } from "./markdownExport";
import { scratchDir } from "../../tests/scratchDir";

const store = () => useVelStore.getState();

beforeEach(async () => {
  await freshStore([]);
});

const note = (id: string, page: number, content: string) => ({
  id,
  targetId: `pdf-page:a:${page}`,
  content,
  x: 10,
  y: 10,
  width: 100,
  height: 40,
  collapsed: false,
  createdAt: 1,
  updatedAt: 1,
});

// PDF "a" has pages 1, 2; a note page 3 goes first and page 1 is hidden: the reader shows 3, 2.
async function importPdf() {
  const b = bundle({
    childDocs: [
      record("pdf", "a", {
        parentWorkspaceId: "ws",
        virtualPages: [{ id: 3, afterPage: 0, paper: "blank" }],
        hiddenPages: [1],
      }),
      record("pdf", "b", { parentWorkspaceId: "ws" }),
    ],
  });
  const content = {
    ...b.content,
    strokes: [],
    notes: [note("n1", 1, "隐藏页批注"), note("n2", 2, "第二页批注"), note("n3", 3, "笔记页批注")],
  };
  const bytes = await writeVeltoPackage({ ...b, content }, new Map([[PDF_HASH, PDF]]));
  const ws = await store().importBackupPackage((await readVeltoPackage(bytes)) as ReadPackage20);
  const doc = store().documents.find((d) => d.kind === "pdf" && d.title === "a")!;
  return { workspaceId: ws.id, docId: doc.id };
}

async function notesOf(blob: Blob): Promise<string> {
  const path = join(scratchDir("md-pages-"), "out.zip");
  writeFileSync(path, new Uint8Array(await blob.arrayBuffer()));
  execFileSync("unzip", ["-tq", path]);
  return execFileSync("unzip", ["-p", path, "notes.md"], { encoding: "utf8" });
}

describe("a PDF tab's Markdown bundle", () => {
  it.each<[PageScope, number[], string[], string[]]>([
    ["selected", [1], ["笔记页批注"], ["第二页批注", "隐藏页批注"]],
    ["selected", [2], ["第二页批注"], ["笔记页批注", "隐藏页批注"]],
    ["annotated", [], ["笔记页批注", "第二页批注"], ["隐藏页批注"]],
  ])(
    "%s %j takes the pages the reader shows there",
    async (pageScope, selectedPages, has, lacks) => {
      const { workspaceId, docId } = await importPdf();
      const result = await exportPageMarkdown({
        workspaceId,
        docId,
        title: "a",
        pageCount: 2,
        scope: { pageScope, selectedPages },
      });
      const text = await notesOf(result.blob);
      for (const t of has) expect(text).toContain(t);
      for (const t of lacks) expect(text).not.toContain(t);
    },
  );
});
