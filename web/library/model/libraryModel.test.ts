import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import {
  effectiveCloudState,
  filterLibrary,
  folderColor,
  folderTreeOrder,
  formatRelativeTime,
  documentsInFolderTree,
  parseTags,
  recentDocuments,
  sortLibrary,
  stableIdHash,
  summarizeLibrary,
  visibleSubfolders,
  type LibraryEntry,
  type LibraryFilter,
  type LibraryFolder,
} from "./libraryModel";
import { trashCountdown } from "./trash";

const doc = (id: string, fields: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  title: id,
  kind: "board",
  folderId: null,
  tags: [],
  trashedAt: null,
  createdAt: 1,
  updatedAt: 1,
  lastOpenedAt: 0,
  ...fields,
});
const folder = (id: string, name: string, parentId: string | null = null): LibraryFolder => ({
  id,
  name,
  parentId,
});

describe("folderTreeOrder", () => {
  it.each([
    {
      name: "children under their parent, by name",
      folders: [folder("b", "乙"), folder("a", "A"), folder("c", "C", "a"), folder("d", "B", "a")],
      rows: ["A:0", "B:1", "C:1", "乙:0"],
    },
    {
      name: "a folder whose parent is gone shows at the root",
      folders: [folder("x", "孤儿", "deleted-elsewhere"), folder("r", "Root")],
      rows: ["Root:0", "孤儿:0"],
    },
    {
      name: "two folders naming each other: the first by name at depth 0, the other beneath it",
      folders: [folder("q", "Q", "p"), folder("p", "P", "q")],
      rows: ["P:0", "Q:1"],
    },
  ])("$name", ({ folders, rows }) => {
    expect(folderTreeOrder(folders).map((r) => `${r.folder.name}:${r.depth}`)).toEqual(rows);
  });

  it("documentsInFolderTree counts the subfolders' documents too", () => {
    const folders = [folder("a", "A"), folder("b", "B", "a"), folder("c", "C")];
    const docs = [
      doc("1", { folderId: "a" }),
      doc("2", { folderId: "b" }),
      doc("3", { folderId: "c" }),
    ];
    expect(
      documentsInFolderTree(folders[0], folders, docs)
        .map((d) => d.id)
        .sort(),
    ).toEqual(["1", "2"]);
    expect(documentsInFolderTree(null, folders, docs)).toEqual([]);
  });
});

describe("filterLibrary", () => {
  const docs = [
    doc("in-a", { folderId: "a", title: "Calculus Notes" }),
    doc("in-sub", { folderId: "sub", title: "Sub" }),
    doc("tagged", { tags: ["Math"], title: "线代" }),
    doc("tagged-lower", { tags: ["math"], title: "lower" }),
    doc("starred", { starred: true }),
    doc("gone", { trashedAt: 5, folderId: "a" }),
    doc("child", { parentWorkspaceId: "in-a", folderId: "a" }),
  ];
  const run = (filter: LibraryFilter, query = "") =>
    filterLibrary({
      documents: docs,
      filter,
      sort: "title",
      category: "all",
      query,
      recentIds: [],
      summaries: summarizeLibrary(docs),
    }).map((d) => d.id);

  it.each([
    {
      name: "a folder lists only its own documents, not its subfolders'",
      filter: { kind: "folder", value: "a" },
      query: "",
      ids: ["in-a"],
    },
    {
      name: "a tag matches exactly, case as stored",
      filter: { kind: "tag", value: "Math" },
      query: "",
      ids: ["tagged"],
    },
    {
      name: "a full-width query finds a half-width title",
      filter: { kind: "all" },
      query: "ＣＡＬＣ",
      ids: ["in-a"],
    },
    {
      name: "the query also reads tags",
      filter: { kind: "all" },
      query: "MATH",
      ids: ["tagged-lower", "tagged"],
    },
    { name: "starred", filter: { kind: "starred" }, query: "", ids: ["starred"] },
    {
      name: "the trash holds the trashed top-level documents",
      filter: { kind: "trash" },
      query: "",
      ids: ["gone"],
    },
    { name: "shared lists no local document", filter: { kind: "shared" }, query: "", ids: [] },
  ] as { name: string; filter: LibraryFilter; query: string; ids: string[] }[])(
    "$name",
    ({ filter, query, ids }) => {
      expect(run(filter, query).sort()).toEqual([...ids].sort());
    },
  );

  it("a category keeps only entries of that kind; the trash ignores it", () => {
    const pdf = doc("p", { kind: "pdf", sourceSha256: "h" });
    const all = [doc("b"), pdf];
    const summaries = summarizeLibrary(all);
    expect(summaries.get("p")?.category).toBe("pdf");
    expect(
      filterLibrary({
        documents: all,
        filter: { kind: "all" },
        sort: "title",
        category: "pdf",
        query: "",
        recentIds: [],
        summaries,
      }).map((d) => d.id),
    ).toEqual(["p"]);
  });

  it("subfolders whose names match stay visible inside a folder", () => {
    const folders = [
      folder("a", "A"),
      folder("s1", "物理", "a"),
      folder("s2", "Chem", "a"),
      folder("x", "物理"),
    ];
    expect(visibleSubfolders(folders, "a", "物").map((f) => f.id)).toEqual(["s1"]);
    expect(visibleSubfolders(folders, "a", "").map((f) => f.id)).toEqual(["s2", "s1"]);
  });
});

describe("sortLibrary and the recent list", () => {
  it.each([
    {
      name: "title puts pinned first even when it sorts later",
      docs: [
        doc("1", { title: "波" }),
        doc("2", { title: "左", pinned: true }),
        doc("3", { title: "阿" }),
      ],
      key: "title" as const,
      order: ["2", "3", "1"],
    },
    {
      name: "recent breaks equal opening times by the change time",
      docs: [
        doc("old", { lastOpenedAt: 9, updatedAt: 1 }),
        doc("new", { lastOpenedAt: 9, updatedAt: 5 }),
        doc("top", { lastOpenedAt: 10 }),
      ],
      key: "recent" as const,
      order: ["top", "new", "old"],
    },
    {
      name: "created is newest first",
      docs: [doc("a", { createdAt: 1 }), doc("b", { createdAt: 3 }), doc("c", { createdAt: 2 })],
      key: "created" as const,
      order: ["b", "c", "a"],
    },
  ])("$name", ({ docs, key, order }) => {
    expect(sortLibrary(docs, key).map((d) => d.id)).toEqual(order);
  });

  it("the recent list keeps live documents, pinned first, then in the list's order", () => {
    const docs = [doc("a"), doc("b", { pinned: true }), doc("c", { trashedAt: 1 }), doc("d")];
    expect(recentDocuments(docs, ["d", "c", "a", "b", "missing"]).map((d) => d.id)).toEqual([
      "b",
      "d",
      "a",
    ]);
  });
});

describe("formatRelativeTime", () => {
  const now = 1_700_000_000_000;
  it.each([
    { time: 0, text: "—" },
    { time: -5, text: "—" },
    { time: undefined, text: "—" },
    { time: Number.NaN, text: "—" },
    { time: now + 30_000, text: "刚刚" },
    { time: now - 59_000, text: "刚刚" },
    { time: now - 5 * 60_000, text: "5分钟前" },
    { time: now - 3 * 3_600_000, text: "3小时前" },
    { time: now - 86_400_000, text: "昨天" },
    { time: now - 8 * 86_400_000, text: "上周" },
    { time: now - 400 * 86_400_000, text: "去年" },
  ])("$time gives $text", ({ time, text }) => {
    expect(formatRelativeTime(time, now).replace(/\s/g, "")).toBe(text);
  });
});

describe("effectiveCloudState", () => {
  it.each([
    {
      name: "sync off, never uploaded: only here",
      fields: { syncState: "unsynced" },
      sync: false,
      missing: false,
      state: "local-only",
    },
    {
      name: "pinned offline wins",
      fields: { syncState: "synced", pinnedOffline: true },
      sync: true,
      missing: true,
      state: "pinned-offline",
    },
    {
      name: "a synced document without its file is in the cloud only",
      fields: { syncState: "synced" },
      sync: true,
      missing: true,
      state: "cloud-only",
    },
    {
      name: "a never-uploaded document without its file keeps its state",
      fields: { syncState: "unsynced" },
      sync: true,
      missing: true,
      state: "unsynced",
    },
    {
      name: "an erroring one keeps its state",
      fields: { syncState: "error" },
      sync: true,
      missing: true,
      state: "error",
    },
    {
      name: "local-only stays so",
      fields: { syncState: "local-only" },
      sync: true,
      missing: false,
      state: "local-only",
    },
  ])("$name", ({ fields, sync, missing, state }) => {
    expect(effectiveCloudState(doc("d", fields), sync, missing)).toBe(state);
  });
});

describe("small rules", () => {
  it.each([
    { text: "a，b, a", tags: ["a", "b"] },
    { text: "  ", tags: [] },
    { text: "数学,, 物理 ，数学", tags: ["数学", "物理"] },
  ])("tags of $text", ({ text, tags }) => {
    expect(parseTags(text)).toEqual(tags);
  });

  it.each([
    { trashedAt: 0, now: 0, label: "30 天后自动永久清理", urgent: false, expired: false },
    {
      trashedAt: 0,
      now: 27.5 * 86_400_000,
      label: "3 天后自动永久清理",
      urgent: true,
      expired: false,
    },
    { trashedAt: 0, now: 30 * 86_400_000, label: "今日自动永久清理", urgent: true, expired: true },
  ])("trash countdown at $now", ({ trashedAt, now, label, urgent, expired }) => {
    expect(trashCountdown(trashedAt, now)).toMatchObject({ label, urgent, expired });
  });

  it("folder colours come from the list by the id's hash", () => {
    expect(folderColor("folder-1")).toMatch(/^#[0-9A-F]{6}$/);
    expect(folderColor("folder-1")).toBe(folderColor("folder-1"));
  });
});

describe("summarizeLibrary", () => {
  it("a workspace with a PDF child counts its sources and canvases and keeps the child's hash", () => {
    const ws = doc("ws", { title: "课题" });
    const child = doc("pdf-1", {
      kind: "pdf",
      parentWorkspaceId: "ws",
      sourceSha256: "abc",
      title: "a.pdf",
    });
    const trashedChild = doc("pdf-2", {
      kind: "pdf",
      parentWorkspaceId: "ws",
      trashedAt: 3,
      sourceSha256: "zzz",
    });
    const summary = summarizeLibrary([ws, child, trashedChild]).get("ws")!;
    expect(summary.relatedDocIds).toEqual(["ws", "pdf-1"]);
    expect(summary.hashes).toEqual(["abc"]);
    expect(summary.sources.map((s) => s.kind)).toEqual(["pdf"]);
    expect(summary.category).toBe("workspace");
    expect(summary.badge).toMatch(/^1 资料 · \d 画布$/);
  });

  it("a fresh canvas-only workspace is a board and its cover is itself", () => {
    const summary = summarizeLibrary([doc("b", { pageCount: 0 })]).get("b")!;
    expect(summary.category).toBe("boards");
    expect(summary.cover.id).toBe("b");
    expect(summary.paneCount).toBeGreaterThanOrEqual(1);
  });
});

// Java's own String.hashCode, run by the JDK at test time.
describe("stableIdHash against Java", () => {
  const ids = [
    "",
    "a",
    "folder-1",
    "3f1c2a9e-77aa-4e0b-9c1d-0e5a6b7c8d9f",
    "工作区-数学",
    "ｆｕｌｌｗｉｄｔｈ",
    "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
    "polygenelubricants",
  ];
  it("equals |String.hashCode| mod m for BMP ids", () => {
    const dir = mkdtempSync(path.join(tmpdir(), "velto-hash-"));
    try {
      const source = path.join(dir, "Hash.java");
      writeFileSync(
        source,
        [
          "public class Hash {",
          "  public static void main(String[] args) throws Exception {",
          '    java.io.BufferedReader in = new java.io.BufferedReader(new java.io.InputStreamReader(System.in, "UTF-8"));',
          "    for (String line; (line = in.readLine()) != null; ) {",
          '      String id = new String(java.util.Base64.getDecoder().decode(line), "UTF-8");',
          "      int h = id.hashCode();",
          '      System.out.println(Math.abs((long) h) % 8 + " " + Math.abs((long) h) % 4);',
          "    }",
          "  }",
          "}",
        ].join("\n"),
      );
      const input = ids.map((id) => Buffer.from(id, "utf8").toString("base64")).join("\n") + "\n";
      const out = execFileSync("java", [source], { input, encoding: "utf8" }).trim().split("\n");
      expect(out).toHaveLength(ids.length);
      expect(ids.map((id) => `${stableIdHash(id, 8)} ${stableIdHash(id, 4)}`)).toEqual(out);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 60_000);
});
