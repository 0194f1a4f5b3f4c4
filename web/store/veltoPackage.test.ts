import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import JSZip from "jszip";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundle, PDF, PDF_HASH, record } from "./slices/testSupport/bundles";
import {
  readVeltoPackage,
  validateWorkspaceBundle,
  writeVeltoPackage,
  type ReadPackage20,
  type WorkspaceBundle,
} from "./veltoPackage";

const here = path.dirname(fileURLToPath(import.meta.url));
const sources = new Map([[PDF_HASH, PDF]]);
let dir = "";
beforeAll(async () => {
  dir = await mkdtemp(path.join(tmpdir(), "velto-backup-"));
});
afterAll(async () => {
  await rm(dir, { recursive: true, force: true });
});

const run = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: "utf8" });

describe("writing a backup", () => {
  it("stores two PDFs of one source once, deflated, under its hash, and reads back equal", async () => {
    const original = bundle();
    const bytes = await writeVeltoPackage(original, sources);
    const file = path.join(dir, "two-pdfs.velto");
    await writeFile(file, bytes);
    expect(run("unzip", "-t", file)).toMatch(/No errors detected/);
    const listing = run("zipinfo", "-l", file).split("\n");
    const entries = listing.filter((l) => /\s(manifest\.json|sources\/\S+)$/.test(l));
    expect(entries).toHaveLength(2);
    const source = entries.find((l) => l.includes("sources/"))!;
    expect(source).toMatch(new RegExp(`\\sdefN\\s.*sources/${PDF_HASH}\\.pdf$`));
    const extracted = path.join(dir, "x");
    run("unzip", "-q", "-o", file, "-d", extracted);
    const hash = run("sha256sum", path.join(extracted, "sources", `${PDF_HASH}.pdf`)).split(" ")[0];
    expect(hash).toBe(PDF_HASH);

    const read = (await readVeltoPackage(bytes)) as ReadPackage20;
    expect(read.schemaVersion).toBe("2.0");
    expect(read.bundle.document).toEqual(original.document);
    expect(read.bundle.childDocs).toEqual(original.childDocs);
    expect(read.bundle.content.strokes).toEqual(original.content.strokes);
    expect([...read.sources.keys()]).toEqual([PDF_HASH]);
    expect(Buffer.from(read.sources.get(PDF_HASH)!).equals(Buffer.from(PDF))).toBe(true);
  });

  it("refuses a record the reader would refuse, with the reader's message", async () => {
    const broken = bundle();
    broken.childDocs = [{ ...broken.childDocs[0]!, pageCount: -1 }, broken.childDocs[1]!];
    await expect(writeVeltoPackage(broken, sources)).rejects.toThrow("无效的 Velto 2.0 备份");
  });

  it("refuses a bundle without a source it needs", async () => {
    await expect(writeVeltoPackage(bundle(), new Map())).rejects.toThrow("备份缺少原始文档文件");
  });
});

describe("bundle consistency", () => {
  const withStrokeOn = (targetId: string) => {
    const b = bundle();
    return { ...b, content: { ...b.content, strokes: [{ ...b.content.strokes[0]!, targetId }] } };
  };
  it.each<[string, WorkspaceBundle, string | null]>([
    ["a stroke on page :2", withStrokeOn("pdf-page:a:2"), null],
    ["a stroke on page :02", withStrokeOn("pdf-page:a:02"), "备份包含无效的画布数据"],
    ["a stroke outside the bundle", withStrokeOn("board:elsewhere"), "备份包含无效的画布数据"],
    [
      "a child of another workspace",
      bundle({ childDocs: [record("pdf", "a", { parentWorkspaceId: "other" })] }),
      "工作区资料或布局不完整",
    ],
    [
      "an FTP web resource",
      bundle({}, [{ id: "w", kind: "web", label: "站点", url: "ftp://example.com/a" }]),
      "工作区资料或布局不完整",
    ],
    [
      "an HTTPS web resource in capitals",
      bundle({}, [{ id: "w", kind: "web", label: "站点", url: "HTTPS://example.com/a" }]),
      null,
    ],
    [
      "a WebDAV video without a path",
      bundle({}, [
        { id: "v", kind: "video", label: "课", externalSource: { provider: "webdav", path: "" } },
      ]),
      "工作区资料或布局不完整",
    ],
    [
      "a WebDAV video with a path",
      bundle({}, [
        {
          id: "v",
          kind: "video",
          label: "课",
          externalSource: { provider: "webdav", path: "/课/1.mp4", size: 3 },
        },
      ]),
      null,
    ],
    [
      "a link of another workspace",
      bundle({ spatialLinks: [{ id: "l", workspaceId: "other" }] }),
      "备份包含无效的空间链接",
    ],
  ])("%s", (_name, b, message) => {
    if (message === null) expect(() => validateWorkspaceBundle(b)).not.toThrow();
    else expect(() => validateWorkspaceBundle(b)).toThrow(message);
  });
});

describe("reading a backup from outside", () => {
  let fixtures = "";
  beforeAll(async () => {
    fixtures = path.join(dir, "fixtures");
    const manifest = await JSZip.loadAsync(await writeVeltoPackage(bundle(), sources));
    const manifestFile = path.join(dir, "manifest.json");
    await writeFile(manifestFile, await manifest.file("manifest.json")!.async("uint8array"));
    const sourceFile = path.join(dir, "source.pdf");
    await writeFile(sourceFile, PDF);
    run("mkdir", "-p", fixtures);
    run(
      "python3",
      path.join(here, "testdata/backup_fixtures.py"),
      fixtures,
      manifestFile,
      sourceFile,
      `sources/${PDF_HASH}.pdf`,
    );
  });

  it.each([
    ["sound.velto", null],
    ["changed-source.velto", "备份中的原始文档校验失败"],
    ["two-manifests.velto", "备份包已损坏或不安全，无法打开"],
    ["dotdot.velto", "备份包已损坏或不安全，无法打开"],
    ["bomb.velto", "备份包已损坏或不安全，无法打开"],
    ["lying-size.velto", "备份包已损坏或不安全，无法打开"],
  ])("%s", async (name, message) => {
    const bytes = new Uint8Array(await readFile(path.join(fixtures, name)));
    if (message === null)
      await expect(readVeltoPackage(bytes)).resolves.toHaveProperty("schemaVersion", "2.0");
    else await expect(readVeltoPackage(bytes)).rejects.toThrow(message);
  });

  it.each([
    ["no manifest", { "other.json": "{}" }, "备份缺少 manifest.json"],
    ["a manifest that is not JSON", { "manifest.json": "{" }, "无效的 Velto 1.0 备份"],
    [
      "an unknown version",
      { "manifest.json": JSON.stringify({ schemaVersion: "3.0" }) },
      "无效的 Velto 1.0 备份",
    ],
  ])("refuses %s", async (_name, files, message) => {
    const zip = new JSZip();
    for (const [name, text] of Object.entries(files)) zip.file(name, text);
    await expect(readVeltoPackage(await zip.generateAsync({ type: "uint8array" }))).rejects.toThrow(
      message,
    );
  });

  it("reads a 1.0 board without any source file", async () => {
    const board = record("board", "b1", { layers: undefined });
    const zip = new JSZip();
    zip.file(
      "manifest.json",
      JSON.stringify({
        schemaVersion: "1.0",
        document: board,
        layers: [],
        frames: [],
        clusters: [],
        sourceSha256: null,
        strokes: [{ ...bundle().content.strokes[0], targetId: "board:b1" }],
        notes: [],
        images: [],
        clips: [],
        pageFrames: [],
      }),
    );
    const read = await readVeltoPackage(
      await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" }),
    );
    expect(read).toMatchObject({ schemaVersion: "1.0", sourceBytes: null });
    expect((read as { content: { strokes: readonly unknown[] } }).content.strokes).toHaveLength(1);
  });
});
