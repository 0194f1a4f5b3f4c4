import { describe, expect, it, vi } from "vitest";
import { acceptedDocRef, cardDragPayload, readDocumentIds } from "./dragPayloads";
import {
  documentCommands,
  folderCommands,
  moveOrCopyDocuments,
  submitEdit,
  type LibraryPort,
} from "./libraryCommands";
import { draftDaysLeft, draftFileName, type LibraryEntry } from "./libraryModel";

const doc = (id: string, fields: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  title: `T${id}`,
  kind: "board",
  ...fields,
});

function port(extra: Partial<LibraryPort> = {}): LibraryPort & { calls: unknown[][] } {
  const calls: unknown[][] = [];
  return {
    calls,
    open: (id) => calls.push(["open", id]),
    update: async (id, patch) => void calls.push(["update", id, patch]),
    openEdit: (dialog) => calls.push(["edit", dialog.kind]),
    reportError: (message) => calls.push(["error", message]),
    ...extra,
  };
}

describe("documentCommands", () => {
  it.each([
    {
      name: "a live workspace without the optional actions",
      fields: {},
      extra: {},
      labels: ["打开", "重命名", "移动到文件夹", "编辑标签", "固定到顶部", "移到回收站"],
    },
    {
      name: "a pinned one with adding available",
      fields: { pinned: true },
      extra: { addResources: () => {} },
      labels: [
        "打开",
        "+ 添加资料",
        "重命名",
        "移动到文件夹",
        "编辑标签",
        "取消固定",
        "移到回收站",
      ],
    },
    {
      name: "a trashed one",
      fields: { trashedAt: 5 },
      extra: {},
      labels: ["还原", "永久删除"],
    },
  ])("$name", ({ fields, extra, labels }) => {
    const items = documentCommands(doc("a", fields), { now: () => 9, topLevel: true }, port(extra));
    expect(items.map((i) => i.label)).toEqual(labels);
  });

  const CLOUD = [
    "仅存本地",
    "上传至云端",
    "释放本机空间（仅留云端）",
    "下载到本地离线保存（固定本机）",
  ];
  it.each([
    { state: "synced", configured: true, busy: false, enabled: ["仅存本地", CLOUD[2], CLOUD[3]] },
    {
      state: "unsynced",
      configured: true,
      busy: false,
      enabled: ["仅存本地", "上传至云端", CLOUD[3]],
    },
    { state: "local-only", configured: true, busy: false, enabled: ["上传至云端"] },
    { state: "pinned-offline", configured: true, busy: false, enabled: ["仅存本地", CLOUD[2]] },
    { state: "cloud-only", configured: false, busy: false, enabled: ["仅存本地"] },
    { state: "synced", configured: true, busy: true, enabled: [] },
  ])("cloud items of a $state card (configured $configured, busy $busy)", (c) => {
    const storage = { configured: c.configured, busy: () => c.busy, run: vi.fn(async () => {}) };
    const items = documentCommands(
      doc("a", { syncState: c.state }),
      { now: () => 9, topLevel: true },
      port({ storage }),
    ).filter((i) => CLOUD.includes(i.label));
    expect(items.map((i) => i.label)).toEqual(CLOUD);
    expect(items.filter((i) => !i.disabled).map((i) => i.label)).toEqual(c.enabled);
  });

  it("trashing stamps now, restoring clears it; a failure goes to the error line", async () => {
    const p = port({
      update: vi.fn().mockResolvedValue(undefined).mockRejectedValueOnce(new Error("磁盘已满")),
    });
    const items = documentCommands(doc("a"), { now: () => 42, topLevel: true }, p);
    items.find((i) => i.label === "移到回收站")!.run();
    await Promise.resolve();
    await Promise.resolve();
    expect(p.update).toHaveBeenCalledWith("a", { trashedAt: 42 });
    expect(p.calls).toContainEqual(["error", "磁盘已满"]);
    const trashed = documentCommands(
      doc("a", { trashedAt: 42 }),
      { now: () => 50, topLevel: true },
      p,
    );
    trashed[0]!.run();
    expect(p.update).toHaveBeenLastCalledWith("a", { trashedAt: null });
  });

  it("folder commands leave out the export while it is unavailable", () => {
    const items = folderCommands(
      { id: "f", name: "F", parentId: null },
      [],
      { showFolder: () => {} },
      port(),
    );
    expect(items.map((i) => i.label)).toEqual([
      "打开文件夹",
      "新建子文件夹",
      "重命名",
      "删除文件夹",
    ]);
  });
});

describe("submitEdit", () => {
  const editPort = () => {
    const calls: unknown[][] = [];
    return {
      calls,
      update: async (id: string, patch: unknown) => void calls.push(["update", id, patch]),
      saveFolder: async (...args: unknown[]) => void calls.push(["saveFolder", ...args]),
      deleteFolder: async (id: string) => void calls.push(["deleteFolder", id]),
      deleteForever: async (ids: readonly string[], all: boolean) =>
        void calls.push(["deleteForever", ids, all]),
      leaveDeletedFolder: (f: { id: string }) => void calls.push(["leave", f.id]),
    };
  };
  it.each([
    {
      name: "rename trims",
      dialog: { kind: "rename", doc: doc("a") },
      value: "  新名  ",
      calls: [["update", "a", { title: "新名" }]],
    },
    {
      name: "a blank rename changes nothing",
      dialog: { kind: "rename", doc: doc("a") },
      value: "  ",
      calls: [],
    },
    {
      name: "tags split",
      dialog: { kind: "tags", doc: doc("a") },
      value: "a，b, a",
      calls: [["update", "a", { tags: ["a", "b"] }]],
    },
    {
      name: "move to the root",
      dialog: { kind: "move", doc: doc("a") },
      value: "",
      calls: [["update", "a", { folderId: null }]],
    },
    {
      name: "a new subfolder",
      dialog: { kind: "folder", parentId: "p" },
      value: " 物理 ",
      calls: [["saveFolder", "物理", "p", undefined]],
    },
    {
      name: "deleting a folder leaves its view",
      dialog: { kind: "delete-folder", folder: { id: "f", name: "F", parentId: null } },
      value: "",
      calls: [
        ["deleteFolder", "f"],
        ["leave", "f"],
      ],
    },
    {
      name: "emptying the trash",
      dialog: { kind: "delete", ids: ["a", "b"], all: true },
      value: "",
      calls: [["deleteForever", ["a", "b"], true]],
    },
  ] as const)("$name", async ({ dialog, value, calls }) => {
    const p = editPort();
    await submitEdit(dialog as never, value, p);
    expect(p.calls).toEqual(calls);
  });
});

describe("moveOrCopyDocuments", () => {
  it("reports the successes and the first failure apart; failed ones stay selected", async () => {
    const notices: string[] = [];
    const errors: string[] = [];
    const deselected: string[][] = [];
    await moveOrCopyDocuments(["a", "b", "c"], "f", "物理", false, {
      documents: () => [doc("a"), doc("b"), doc("c")],
      update: async (id) => {
        if (id === "b") throw new Error("不可移动");
      },
      notify: (m) => notices.push(m),
      reportError: (m) => errors.push(m),
      deselect: (ids) => deselected.push([...ids]),
    });
    expect(notices).toEqual(["已移动 2 个文档到 物理"]);
    expect(errors).toEqual(["不可移动"]);
    expect(deselected).toEqual([["a", "c"]]);
  });
});

describe("drag payloads", () => {
  it.each([
    {
      name: "Alt drags a reference",
      card: { id: "a", trashed: false, selected: false },
      alt: true,
      selecting: false,
      payload: { kind: "doc-ref", data: "a" },
    },
    {
      name: "a trashed card cannot be dragged with Alt",
      card: { id: "a", trashed: true, selected: false },
      alt: true,
      selecting: false,
      payload: null,
    },
    {
      name: "a selected card carries the whole selection",
      card: { id: "a", trashed: false, selected: true },
      alt: false,
      selecting: false,
      payload: { kind: "documents", data: '["a","b"]' },
    },
    {
      name: "an unselected card carries itself",
      card: { id: "c", trashed: false, selected: false },
      alt: false,
      selecting: false,
      payload: { kind: "documents", data: '["c"]' },
    },
    {
      name: "nothing while selecting",
      card: { id: "a", trashed: false, selected: true },
      alt: false,
      selecting: true,
      payload: null,
    },
  ])("$name", ({ card, alt, selecting, payload }) => {
    const result = cardDragPayload(card, ["a", "b"], { alt, selecting });
    if (payload === null) expect(result).toBeNull();
    else expect(result).toMatchObject(payload);
  });

  it.each([
    { data: "live", id: "live" },
    { data: "own", id: null },
    { data: "trashed", id: null },
    { data: "unknown", id: null },
    { data: "", id: null },
  ])("a dropped reference to $data counts only for a live document", ({ data, id }) => {
    const documents = [{ id: "live" }, { id: "own" }, { id: "trashed", trashedAt: 3 }];
    expect(acceptedDocRef(data, "own", documents)).toBe(id);
  });

  it("ids of a dropped payload are its strings", () => {
    expect(readDocumentIds('["a",3,"b"]')).toEqual(["a", "b"]);
    expect(readDocumentIds("{")).toEqual([]);
  });
});

describe("detached draft files", () => {
  it.each([
    { title: "期末复习", id: "abcdef123456", name: "期末复习-abcdef12.json" },
    { title: "../../etc/passwd", id: "d1", name: "etcpasswd-d1.json" },
    { title: "..\\windows\\a:b*c?", id: "d2", name: "windowsabc-d2.json" },
    { title: "   ", id: "d3", name: "private-draft-d3.json" },
    { title: null, id: "d4", name: "private-draft-d4.json" },
    { title: "a\u0000b\u001fc\u007f", id: "d5", name: "abc-d5.json" },
    { title: "长".repeat(150), id: "d6", name: `${"长".repeat(100)}-d6.json` },
    { title: "ok", id: "../x/y", name: "ok-..xy.json" },
  ])("$title becomes $name", ({ title, id, name }) => {
    expect(draftFileName(title, id)).toBe(name);
  });

  it("days left count up, at least one", () => {
    const now = 1_000_000_000_000;
    expect(draftDaysLeft(now / 1000 + 86_400 * 2.5, now)).toBe(3);
    expect(draftDaysLeft(now / 1000 - 10, now)).toBe(1);
  });
});
