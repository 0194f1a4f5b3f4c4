import { beforeEach, describe, expect, it } from "vitest";
import { freshStore, type Counted } from "../store/testSupport";
import { useVelStore } from "../store/useVelStore";
import {
  defaultImportServices,
  importFile,
  prepareImportSource,
  useImportNotices,
  type ImportServices,
} from "./importFile";

const file = (name: string, type = "", body = "%PDF-1.7 test") => new File([body], name, { type });

function services(overrides: Partial<ImportServices> = {}) {
  const calls: string[] = [];
  const s: ImportServices = {
    loadPptxConverter: async () => async (_f, options) => {
      options.onProgress?.(40);
      calls.push(`convert ${options.serverUrl ?? "-"}`);
      return { ok: true, blob: new Blob(["%PDF converted"], { type: "application/pdf" }) };
    },
    readVeltoPackage: async () => ({ pkg: 1 }),
    restoreVeltoPackage: async () => ({ id: "restored" }),
    importDocumentAsWorkspace: async (source, options) =>
      void calls.push(`create ${source.kind} ${source.title} ${options?.mode ?? "-"}`),
    addWorkspaceResource: async (ws, source) => void calls.push(`resource ${ws} ${source.title}`),
    // The engine runs in the browser; the end-to-end tests check real files.
    checkPdf: async () => {},
    openTab: (id) => void calls.push(`open ${id}`),
    sessionEpoch: () => 0,
    ...overrides,
  };
  return { s, calls };
}

let store: Counted;
beforeEach(async () => {
  store = await freshStore();
  useImportNotices.setState({ importError: "", pptxToast: null });
  useVelStore.setState({ activeTabId: null });
});

describe("prepareImportSource", () => {
  it.each<[string, File, string | null]>([
    ["an upper-case presentation", file("课件.PPTX"), "pdf pptx"],
    ["an old presentation", file("slides.ppt"), "pdf pptx"],
    ["a Word document", file("报告.docx"), "docx -"],
    ["a PDF", file("a.PDF"), "pdf -"],
    ["a PDF by type without extension", file("scan", "application/pdf"), "pdf -"],
    ["a text file", file("notes.txt", "text/plain"), null],
  ])("%s", async (_name, f, expected) => {
    const result = await prepareImportSource(f, true, services().s);
    expect(result ? `${result.kind} ${result.sourceType ?? "-"}` : null).toBe(expected);
    if (result) expect(result.title).toBe(f.name);
  });

  it("hashes the chosen presentation and clears the notice when not quiet", async () => {
    const seen: unknown[] = [];
    const off = useImportNotices.subscribe((s) => seen.push(s.pptxToast));
    const result = await prepareImportSource(file("p.pptx", "", "abc"), false, services().s);
    off();
    // sha256("abc"), the well-known test vector.
    expect(result?.originalSourceSha256).toBe(
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    );
    expect(seen).toEqual([
      { kind: "converting", name: "p.pptx", percent: 0 },
      { kind: "converting", name: "p.pptx", percent: 40 },
      null,
    ]);
  });
});

describe("importFile", () => {
  it("adds a presentation dropped on the open workspace as its resource, and one from the library as a document", async () => {
    useVelStore.setState({ activeTabId: "ws1" });
    const { s, calls } = services();
    await importFile(file("p.pptx"), undefined, s);
    await importFile(file("p.pptx"), { mode: "workspace" }, s);
    expect(calls.filter((c) => !c.startsWith("convert"))).toEqual([
      "resource ws1 p.pptx",
      "create pdf p.pptx workspace",
    ]);
  });

  it("restores a backup package and opens it", async () => {
    const { s, calls } = services();
    await importFile(file("备份.VELTO"), undefined, s);
    expect(calls).toEqual(["open restored"]);
  });

  it("drops the result when the session ended meanwhile", async () => {
    let epoch = 0;
    const { s, calls } = services({
      sessionEpoch: () => epoch,
      readVeltoPackage: async () => {
        epoch += 1;
        return {};
      },
    });
    await importFile(file("b.velto"), undefined, s);
    expect(calls).toEqual([]);
  });

  it.each<[string, string | null, "importError" | "pptxToast"]>([
    ["a presentation with no tab open", null, "pptxToast"],
    ["a presentation in a workspace", "ws1", "importError"],
  ])("reports a failed conversion of %s", async (_name, activeTabId, where) => {
    useVelStore.setState({ activeTabId });
    const { s } = services({
      loadPptxConverter: async () => async () => ({
        ok: false,
        code: "ERROR",
        message: "服务器无响应",
      }),
    });
    await importFile(file("课件.pptx"), undefined, s);
    const notices = useImportNotices.getState();
    const shown = where === "pptxToast" ? notices.pptxToast : notices.importError;
    const message = "无法导入 课件.pptx · 服务器无响应";
    expect(shown).toEqual(where === "pptxToast" ? { kind: "error", message } : message);
  });

  it("stores an imported PDF and its bytes as the first document of a new workspace, and opens it", async () => {
    await importFile(
      file("课本.pdf", "application/pdf", "%PDF-1.4 bytes"),
      { folderId: "f1" },
      { ...defaultImportServices, checkPdf: async () => {} },
    );
    const { documents, activeTabId } = useVelStore.getState();
    const root = documents.find((d) => d.title === "课本.pdf" && !d.parentWorkspaceId);
    const child = documents.find((d) => d.parentWorkspaceId === root?.id);
    expect(root).toMatchObject({ kind: "board", folderId: "f1", pageCount: 0 });
    expect(child).toMatchObject({ kind: "pdf", title: "课本.pdf" });
    expect(activeTabId).toBe(root!.id);
    const labels = (root!.workspace as { resources: { label: string }[] }).resources.map(
      (r) => r.label,
    );
    expect(labels.sort()).toEqual(["全局画布", "课本", "随页笔记"].sort());
    const stored = await store.db.documents.get(child!.id);
    expect(stored?.sourceSha256).toBe(child!.sourceSha256);
    const blob = await store.db.blobs.get(child!.sourceSha256 as string);
    expect(await (blob!.blob as Blob).text()).toBe("%PDF-1.4 bytes");
    expect(useImportNotices.getState().importError).toBe("");
  });

  it("imports no PDF the engine cannot open, and says what the reader would", async () => {
    const { s, calls } = services({
      checkPdf: async () => {
        throw new Error("无法打开 PDF，请重新选择文件。");
      },
    });
    await importFile(file("坏.pdf", "application/pdf"), undefined, s);
    expect(useImportNotices.getState().importError).toBe(
      "无法导入 坏.pdf · 无法打开 PDF，请重新选择文件。",
    );
    // A presentation whose conversion gave such a file is refused the same way.
    await importFile(file("坏.pptx"), undefined, s);
    expect(useImportNotices.getState().pptxToast).toEqual({
      kind: "error",
      message: "无法导入 坏.pptx · 无法打开 PDF，请重新选择文件。",
    });
    expect(calls.filter((c) => !c.startsWith("convert"))).toEqual([]);
  });

  it("says plainly why a file that is no backup package cannot be imported", async () => {
    await importFile(file("a.velto"), undefined, defaultImportServices);
    expect(useImportNotices.getState().importError).toBe(
      "无法导入 a.velto · 备份包已损坏或不安全，无法打开",
    );
  });
});
