import { describe, expect, it } from "vitest";
import { DEFAULT_LAYERS } from "../core/layers";
import { DEFAULT_PAPER } from "../core/paper";
import { defaultSettings, withAuthToken } from "./appSettings";
import {
  applyDocumentChange,
  isValidDocumentRecord,
  newDocumentRecord,
  newFolderRecord,
  type DocumentRecord,
} from "./libraryRecords";

const cloud = withAuthToken({ ...defaultSettings().workspaceSettings, accountId: " acc-1 " }, "t");
const local = { ...cloud, defaultSyncMode: "local" };
const board = newDocumentRecord({
  kind: "board",
  title: "白板",
  now: 1000,
  settings: cloud,
  mainDatabase: true,
});
const pdf: DocumentRecord = {
  ...newDocumentRecord({
    kind: "pdf",
    title: "a.pdf",
    now: 1000,
    settings: cloud,
    mainDatabase: true,
  }),
  sourceSha256: "a".repeat(64),
  pageCount: 12,
};

describe("new documents and folders", () => {
  it("fill the defaults and record the owner on the main database", () => {
    expect(board).toMatchObject({
      kind: "board",
      pageCount: 1,
      syncState: "unsynced",
      ownerAccountId: "acc-1",
      lastOpenedAt: 0,
      createdAt: 1000,
      updatedAt: 1000,
    });
    expect(board.id).toMatch(/^[0-9a-f-]{36}$/);
    const offline = newDocumentRecord({
      kind: "pdf",
      title: "x",
      now: 1,
      settings: local,
      mainDatabase: true,
    });
    expect(offline).toMatchObject({ syncState: "local-only", pageCount: 0 });
    expect(offline).not.toHaveProperty("ownerAccountId");
    expect(
      newDocumentRecord({
        kind: "board",
        title: "x",
        now: 1,
        settings: cloud,
        mainDatabase: false,
      }),
    ).not.toHaveProperty("ownerAccountId");
  });

  it("a sub-folder takes its parent's owner", () => {
    const parent = {
      ...newFolderRecord({ name: "A", now: 1, settings: cloud, mainDatabase: true }),
      ownerAccountId: "other",
    };
    const child = newFolderRecord({
      name: "B",
      parent,
      now: 2,
      settings: local,
      mainDatabase: true,
    });
    expect(child).toMatchObject({ parentId: parent.id, ownerAccountId: "other", createdAt: 2 });
  });
});

describe("applyDocumentChange", () => {
  it("two updates in one millisecond give updatedAt n and n + 1", () => {
    const first = applyDocumentChange(board, { title: "一" }, 5000);
    const second = applyDocumentChange(first, { title: "二" }, 5000);
    expect([first.updatedAt, second.updatedAt]).toEqual([5000, 5001]);
  });

  it("marks the record unsynced, clears the error, and keeps local-only", () => {
    const failed: DocumentRecord = { ...board, syncState: "error", syncError: "网络错误" };
    const changed = applyDocumentChange(failed, { starred: true }, 1);
    expect(changed).toMatchObject({ syncState: "unsynced", starred: true, updatedAt: 1001 });
    expect(changed).not.toHaveProperty("syncError");
    const offline: DocumentRecord = { ...board, syncState: "local-only" };
    expect(applyDocumentChange(offline, { tags: ["a"] }, 2000).syncState).toBe("local-only");
  });

  it("a change that sets nothing new returns the same record", () => {
    expect(applyDocumentChange(board, { title: "白板", tags: [] }, 9999)).toBe(board);
  });
});

describe("isValidDocumentRecord", () => {
  it.each([
    ["a board with null hash", board],
    ["a PDF with its hash", pdf],
    ["a local-only workspace", { ...board, syncState: "local-only", workspace: { tabs: [] } }],
    ["a cloud-only document", { ...pdf, syncState: "cloud-only" }],
    ["a pinned-offline document", { ...pdf, syncState: "pinned-offline", pinnedOffline: true }],
    ["fields it does not know", { ...board, externalOrigin: "drive", clusters: [1] }],
    [
      "the optional records",
      {
        ...pdf,
        paper: DEFAULT_PAPER,
        layers: DEFAULT_LAYERS,
        layerMode: "manual",
        activeLayerId: "tool:gel",
        artboard: { preset: "a4-portrait", width: 794, height: 1123 },
        virtualPages: [{ id: 13, afterPage: 0, paper: "grid" }],
        hiddenPages: [2, 5, 12],
        readingState: { ...pdf.readingState, marginPx: 320 },
        coverDataUrl: "data:image/webp;base64,UklGRg==",
      },
    ],
  ])("accepts %s", (_name, record) => {
    expect(isValidDocumentRecord(record)).toBe(true);
  });

  it.each([
    ["pageCount 100001", { ...pdf, pageCount: 100001 }],
    ["a PDF without hash", { ...pdf, sourceSha256: null }],
    ["an upper-case hash", { ...pdf, sourceSha256: "A".repeat(64) }],
    ["zoom 6", { ...pdf, readingState: { ...pdf.readingState, zoom: 6 } }],
    ["split ratio 1", { ...pdf, readingState: { ...pdf.readingState, scratchpadSplitRatio: 1 } }],
    ["page 0", { ...pdf, readingState: { ...pdf.readingState, page: 0 } }],
    ["an unknown sync state", { ...pdf, syncState: "lost" }],
    ["a GIF cover", { ...pdf, coverDataUrl: "data:image/gif;base64,R0lG" }],
    ["hidden pages out of order", { ...pdf, hiddenPages: [3, 2] }],
    ["a hidden page past the end", { ...pdf, hiddenPages: [13] }],
    [
      "an inserted page inside the page range",
      { ...pdf, virtualPages: [{ id: 5, afterPage: 0, paper: "grid" }] },
    ],
    [
      "a layer with a bad key",
      { ...pdf, layers: [{ id: "x", name: "x", visible: true, locked: false, autoKey: "x" }] },
    ],
    ["an empty active layer", { ...pdf, activeLayerId: "" }],
    ["an unknown artboard", { ...pdf, artboard: { preset: "a5", width: 1, height: 1 } }],
    ["a paper of tone neon", { ...pdf, paperOverride: { ...DEFAULT_PAPER, tone: "neon" } }],
    ["tags that are not strings", { ...pdf, tags: [1] }],
  ])("rejects %s", (_name, record) => {
    expect(isValidDocumentRecord(record)).toBe(false);
  });
});
