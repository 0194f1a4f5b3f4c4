import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { freshStore, WORKSPACE, type Counted } from "../testSupport";
import { flushPersistence, useVelStore } from "../useVelStore";
import type { StoreDocument } from "../types";

const store = () => useVelStore.getState();
const note = (id: number, afterPage: number, paper = "grid") => ({ id, afterPage, paper });

function pdf(fields: Partial<StoreDocument> = {}): StoreDocument {
  return {
    id: "pdf1",
    title: "讲义.pdf",
    kind: "pdf",
    parentWorkspaceId: "ws1",
    syncState: "synced",
    pageCount: 5,
    ...fields,
  };
}

let ctx: Counted;
async function withDocuments(...documents: StoreDocument[]) {
  ctx = await freshStore([WORKSPACE, ...documents]);
  for (const doc of documents) {
    await ctx.db.documents.put({ updatedAt: 1, ...doc } as never);
  }
}

const pagesOf = (id: string) => {
  const doc = store().documents.find((d) => d.id === id)!;
  return { virtualPages: doc.virtualPages ?? [], hiddenPages: doc.hiddenPages ?? [] };
};

describe("updatePdfPages", () => {
  beforeEach(() => withDocuments(pdf()));

  it("stores a page list as one undoable change of the workspace, on disk too", async () => {
    const next = { virtualPages: [note(6, 3)], hiddenPages: [4, 2, 4] };
    expect(store().updatePdfPages("pdf1", next)).toBe(true);
    expect(pagesOf("pdf1")).toEqual({ virtualPages: [note(6, 3)], hiddenPages: [2, 4] });
    await flushPersistence();
    expect(await ctx.db.documents.get("pdf1")).toMatchObject({
      virtualPages: [note(6, 3)],
      hiddenPages: [2, 4],
      syncState: "unsynced",
    });
    expect(store().undo("pdf-page:pdf1:1", "ws1")).toBe(true);
    expect(pagesOf("pdf1")).toEqual({ virtualPages: [], hiddenPages: [] });
    await flushPersistence();
    expect(await ctx.db.documents.get("pdf1")).toMatchObject({ virtualPages: [], hiddenPages: [] });
    expect(store().redo("pdf-page:pdf1:1", "ws1")).toBe(true);
    await flushPersistence();
    expect((await ctx.db.documents.get("pdf1"))?.hiddenPages).toEqual([2, 4]);
  });

  it.each<[string, unknown[], unknown[]]>([
    ["a note page id within the PDF", [note(5, 0)], []],
    ["a repeated note page id", [note(6, 0), note(6, 1)], []],
    ["an unknown paper", [note(6, 0, "marble")], []],
    ["a negative anchor", [note(6, -1)], []],
    ["a hidden page past the end", [], [6]],
    ["a hidden page that is no integer", [], [1.5]],
    ["every page hidden", [], [1, 2, 3, 4, 5]],
    ["no change at all", [], []],
  ])("refuses %s", (_, virtualPages, hiddenPages) => {
    expect(
      store().updatePdfPages("pdf1", { virtualPages, hiddenPages: hiddenPages as number[] }),
    ).toBe(false);
    expect(pagesOf("pdf1")).toEqual({ virtualPages: [], hiddenPages: [] });
  });

  it("keeps a note page when every PDF page is hidden", () => {
    expect(
      store().updatePdfPages("pdf1", { virtualPages: [note(6, 5)], hiddenPages: [1, 2, 3, 4, 5] }),
    ).toBe(true);
  });
});

describe("updatePdfPages on documents it must refuse", () => {
  it.each<[string, Partial<StoreDocument>]>([
    ["a PDF whose page count was never stored", { pageCount: 0 }],
    ["a board", { kind: "board" }],
    ["a trashed PDF", { trashedAt: 5 }],
  ])("refuses %s", async (_, fields) => {
    await withDocuments(pdf(fields));
    expect(store().updatePdfPages("pdf1", { virtualPages: [note(9, 0)], hiddenPages: [] })).toBe(
      false,
    );
  });
});

describe("the reader's view state", () => {
  beforeEach(() => withDocuments(pdf(), pdf({ id: "pdf2" })));

  it("clamps the current page and the active document's jump to a new page count", () => {
    store().setActivePdf("讲义.pdf", "pdf1", 50);
    store().setPdfCurrentPage(40);
    store().requestPdfJump(45);
    store().setPdfPageCount(12);
    expect(store()).toMatchObject({ pdfPageCount: 12, pdfCurrentPage: 12 });
    expect(store().pdfJumpRequest?.page).toBe(12);
    // A jump for another document keeps its page.
    store().requestPdfJump(30, undefined, "pdf2");
    store().setPdfPageCount(10);
    expect(store().pdfJumpRequest?.page).toBe(30);
  });

  it("clears a jump only for its own nonce, or always without one", () => {
    store().requestPdfJump(3);
    const nonce = store().pdfJumpRequest!.nonce;
    store().clearPdfJumpRequest(nonce + 1);
    expect(store().pdfJumpRequest).not.toBeNull();
    store().clearPdfJumpRequest(nonce);
    expect(store().pdfJumpRequest).toBeNull();
    store().requestPdfJump(4);
    store().clearPdfJumpRequest();
    expect(store().pdfJumpRequest).toBeNull();
  });

  it.each<[unknown, number | null]>([
    [7, 7],
    [0, null],
    [2.5, null],
    [null, null],
  ])("pins companion page %s as %s", (page, expected) => {
    store().setScratchpadPinnedPageId(3);
    store().setScratchpadPinnedPageId(page as number | null);
    expect(store().scratchpadPinnedPageId).toBe(expected);
  });

  it("takes only the two link modes and a boolean for the notes", () => {
    store().setPdfLinkMode("link");
    store().setPdfLinkMode("lasso" as never);
    expect(store().pdfLinkMode).toBe("link");
    store().setScratchpadOpen(true);
    expect(store().scratchpadOpen).toBe(true);
  });
});

describe("upgradeStoredClipImage", () => {
  beforeEach(() => withDocuments(pdf()));
  const PNG = "data:image/png;base64,iVBORw0KGgo=";

  it("writes a clip only the database holds through the pipeline, queued for sync", async () => {
    const row = {
      id: "c1",
      targetId: "pdf-scratch-page:pdf1:2",
      layerId: "tool:images",
      sourceDocId: "pdf1",
      sourcePage: 2,
      imageDataUrl: "",
      createdAt: 1,
    };
    await ctx.db.clips.put(row as never);
    expect(store().upgradeStoredClipImage(row, PNG)).toBe(true);
    await flushPersistence();
    const stored = (await ctx.db.clips.get("c1")) as Record<string, unknown>;
    // The picture went to the blob table; the row names it.
    expect(stored.imageDataUrl).toBe("");
    expect(
      Object.values(stored).some((v) => typeof v === "string" && /^[0-9a-f]{64}$/.test(v)),
    ).toBe(true);
    const ops = await ctx.db.syncOpsV2.toArray();
    expect(ops.some((op) => op.collection === "clips" && op.entityId === "c1")).toBe(true);
    // The store's memory of other surfaces is left alone.
    expect(store().clipsByTarget["pdf-scratch-page:pdf1:2"]).toBeUndefined();
  });

  it("leaves a clip the store holds to updateClipCard, and refuses what is no picture", () => {
    const clip = { id: "c2", targetId: "pdf-scratch-page:pdf1:1", imageDataUrl: "" };
    useVelStore.setState({ clipsByTarget: { [clip.targetId]: [clip] } });
    expect(store().upgradeStoredClipImage(clip, PNG)).toBe(false);
    expect(store().upgradeStoredClipImage({ ...clip, id: "c3" }, "javascript:1")).toBe(false);
  });
});
