import "fake-indexeddb/auto";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import { freshStore } from "../../store/testSupport";
import { useVelStore } from "../../store/useVelStore";
import { readVeltoPackage, writeVeltoPackage, type ReadPackage20 } from "../../store/veltoPackage";
import { bundle, PDF, PDF_HASH, record } from "../../store/slices/testSupport/bundles";
import { exportLibraryDocuments } from "./exportDocuments";
import { scratchDir } from "../../tests/scratchDir";

const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const store = () => useVelStore.getState();

beforeEach(async () => {
  await freshStore([]);
});

async function importWorkspace(resources: unknown[], groups: unknown[] = [], bare = false) {
  const full = bundle();
  const b = bare ? { ...full, childDocs: [], content: { ...full.content, strokes: [] } } : full;
  const workspace = b.document.workspace as { resources: unknown[] };
  const doc = { ...b.document, workspace: { ...workspace, resources, groups } };
  const bytes = await writeVeltoPackage({ ...b, document: doc }, new Map([[PDF_HASH, PDF]]));
  return store().importBackupPackage((await readVeltoPackage(bytes)) as ReadPackage20);
}

async function zipEntries(blob: Blob): Promise<string[]> {
  const path = join(scratchDir("ws-zip-"), "out.zip");
  writeFileSync(path, new Uint8Array(await blob.arrayBuffer()));
  execFileSync("unzip", ["-tq", path]);
  return JSON.parse(
    execFileSync(
      PYTHON,
      [
        "-c",
        "import sys,zipfile,json;print(json.dumps([i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()]))",
        path,
      ],
      { encoding: "utf8" },
    ),
  ) as string[];
}

describe("workspace ZIP", () => {
  it("holds one PDF per canvas and PDF, by group, numbering repeated labels", async () => {
    const ws = await importWorkspace(
      [
        { id: "r-canvas", kind: "canvas", label: "画布", targetId: "workspace-canvas:ws:c1" },
        { id: "r-a", kind: "pdf", label: "A", docId: "a", groupId: "g1" },
        { id: "r-b", kind: "pdf", label: "A", docId: "b", groupId: "g1" },
        { id: "r-web", kind: "web", label: "网页", url: "https://example.com/" },
      ],
      [{ id: "g1", name: "第一/组", order: 0 }],
    );
    const result = await exportLibraryDocuments([ws.id], { choice: "annotated-pdf" });
    expect(result.name).toBe("ws.zip");
    expect((await zipEntries(result.blob)).sort()).toEqual(
      ["第一_组/A (2).pdf", "第一_组/A.pdf", "画布.pdf"].sort(),
    );
  });

  it("adds a PDF's page notes after its pages, by the page shown", async () => {
    const full = bundle();
    const [stroke] = full.content.strokes as { targetId: string }[];
    // The note page 3 goes first, so page 2 is shown third.
    const b = bundle({
      childDocs: [
        record("pdf", "a", {
          parentWorkspaceId: "ws",
          virtualPages: [{ id: 3, afterPage: 0, paper: "blank" }],
        }),
      ],
      content: {
        ...full.content,
        strokes: [stroke, { ...stroke, id: "n1", targetId: "pdf-scratch-page:a:2" }] as never[],
      },
    });
    const workspace = b.document.workspace as { resources: unknown[] };
    const doc = {
      ...b.document,
      workspace: { ...workspace, resources: [{ id: "r-a", kind: "pdf", label: "A", docId: "a" }] },
    };
    const bytes = await writeVeltoPackage({ ...b, document: doc }, new Map([[PDF_HASH, PDF]]));
    const ws = await store().importBackupPackage((await readVeltoPackage(bytes)) as ReadPackage20);
    const result = await exportLibraryDocuments([ws.id], { choice: "annotated-pdf" });
    const dir = scratchDir("ws-zip-notes-");
    const zip = join(dir, "out.zip");
    writeFileSync(zip, new Uint8Array(await result.blob.arrayBuffer()));
    execFileSync("unzip", ["-q", zip, "A.pdf", "-d", dir]);
    const file = join(dir, "A.pdf");
    execFileSync("qpdf", ["--check", file]);
    expect(execFileSync("pdfinfo", [file], { encoding: "utf8" })).toMatch(/Pages:\s+4\n/);
    const last = execFileSync("pdftotext", ["-f", "4", "-l", "4", file, "-"], { encoding: "utf8" });
    expect(last.trim()).toBe("Scratchpad / Page 3");
  });

  it("fails with its message when nothing can be exported", async () => {
    const ws = await importWorkspace(
      [{ id: "r-web", kind: "web", label: "网页", url: "https://example.com/" }],
      [],
      true,
    );
    await expect(exportLibraryDocuments([ws.id], { choice: "annotated-pdf" })).rejects.toThrow(
      "工作区暂无可导出的资料或画布",
    );
  });

  it("refuses an empty request", async () => {
    await expect(exportLibraryDocuments([], { choice: "velto" })).rejects.toThrow(
      "请选择要导出的文档",
    );
  });
});
