import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { listDockTabs } from "../../workspace/model/dockTree";
import type { WorkspaceResource } from "../../workspace/model/types";
import { freshStore, type Counted } from "../testSupport";
import { flushPersistence, useVelStore } from "../useVelStore";
import {
  beGuest,
  childOf,
  configOf,
  docOf,
  importPdf,
  libraryRecord,
  pdfFile,
  store,
} from "./testSupport/workspace";
import { CLOUD_FILE_LIMIT_MESSAGE, FOLDER_MISSING } from "./workspaceOps";

let ctx: Counted;
beforeEach(async () => {
  ctx = await freshStore([]);
});

const hash = (n: number) => n.toString(16).padStart(64, "0");
const MIB = new Uint8Array(1 << 20);
/** A blob of exactly `bytes` bytes, built from one shared mebibyte. */
function sizedBlob(bytes: number, type: string): Blob {
  const parts: Uint8Array<ArrayBuffer>[] = Array(Math.floor(bytes / MIB.length)).fill(MIB);
  parts.push(new Uint8Array(bytes % MIB.length));
  return new Blob(parts, { type });
}

const storedRoot = async (id: string) => (await ctx.db.documents.get(id))!;
const storedResources = async (id: string) =>
  ((await storedRoot(id)).workspace as { resources: WorkspaceResource[] }).resources;

describe("importing a file as a workspace", () => {
  it("makes a board root with the file as its child, a global canvas and page notes, and opens it", async () => {
    const root = await importPdf("讲义.pdf");
    const child = childOf(root.id)!;
    expect(root).toMatchObject({ kind: "board", title: "讲义.pdf", pageCount: 0 });
    expect(child).toMatchObject({ kind: "pdf", parentWorkspaceId: root.id });
    const resources = await storedResources(root.id);
    expect(resources.map((r) => [r.kind, r.label])).toEqual([
      ["canvas", "全局画布"],
      ["pdf", "讲义"],
      ["companion", "随页笔记"],
    ]);
    // The PDF is in front; the canvas waits in the same group.
    const config = configOf(root.id);
    expect(listDockTabs(config.dockRoot).map((t) => t.kind)).toEqual(["canvas", "pdf"]);
    expect(config.focusedDocId).toBe(child.id);
    expect(store().activeTabId).toBe(root.id);
    expect(await ctx.db.kv.get("workspace-session")).toMatchObject({
      value: { openTabIds: [root.id], activeTabId: root.id },
    });
  });
});

describe("creating a workspace", () => {
  it("makes an untitled board with one global canvas and a wheel without the clip tool, and opens it", async () => {
    const ws = await store().createWorkspace("   ");
    const stored = await storedRoot(ws.id);
    expect(stored).toMatchObject({ kind: "board", title: "未命名工作区", pageCount: 0 });
    expect((await storedResources(ws.id)).map((r) => [r.kind, r.label])).toEqual([
      ["canvas", "全局画布"],
    ]);
    const wheel = stored.toolWheel as { wheelSlots: { kind: string; tool?: string }[] };
    expect(wheel.wheelSlots.some((slot) => slot.tool === "clip")).toBe(false);
    expect(store().activeTabId).toBe(ws.id);
  });
});

describe("adding files to a workspace", () => {
  it.each([
    ["a PDF of 524,288,000 bytes", "pdf", 524_288_000, false],
    ["a PDF of 524,288,001 bytes", "pdf", 524_288_001, true],
    ["a video of 52,428,799 bytes", "video", 52_428_799, false],
    ["a video of 52,428,800 bytes", "video", 52_428_800, true],
    ["an image of 60,000,000 bytes", "image", 60_000_000, false],
  ] as const)(
    "marks %s (%s, %d bytes) local-only: %s",
    async (_name, kind, bytes, localOnly) => {
      const root = await importPdf();
      const type =
        kind === "pdf" ? "application/pdf" : kind === "video" ? "video/mp4" : "image/png";
      const added = await store().addWorkspaceResource(
        root.id,
        { kind, title: `文件.${kind}`, blob: sizedBlob(bytes, type) },
        { sourceSha256: hash(bytes) },
      );
      expect(added).toMatchObject({ kind, sourceBytes: bytes });
      expect(added!.sourceLocalOnly === true).toBe(localOnly);
      const stored = (await storedResources(root.id)).find((r) => r.id === added!.id)!;
      expect(stored.sourceLocalOnly === true).toBe(localOnly);
      if (kind === "pdf") {
        const child = await ctx.db.documents.get(added!.docId!);
        expect(child?.sourceLocalOnly === true).toBe(localOnly);
      }
      // Half a gigabyte goes through the database's structured clone: slow on a busy machine.
    },
    60_000,
  );

  it("refuses to clear local-only for a file above the cloud limit and leaves it as it was", async () => {
    const root = await importPdf();
    const video: WorkspaceResource = {
      id: "v1",
      kind: "video",
      label: "讲座",
      blobId: hash(1),
      mimeType: "video/mp4",
      sourceBytes: 600_000_000,
      sourceLocalOnly: true,
    };
    await store().addWorkspaceResource(root.id, video);
    await store().waitForWorkspaceWrites();
    await expect(store().setResourceLocalOnly(root.id, "v1", false)).rejects.toThrow(
      CLOUD_FILE_LIMIT_MESSAGE,
    );
    expect(store().persistenceError).toBe(CLOUD_FILE_LIMIT_MESSAGE);
    expect((await storedResources(root.id)).find((r) => r.id === "v1")?.sourceLocalOnly).toBe(true);
  });

  it.each([
    ["its resource id", (id: string) => ({ resourceId: id })],
    ["its file's hash", () => ({ sha256: hash(7).toUpperCase() })],
  ])("keeps a file the server refused on this device, found by %s", async (_name, ref) => {
    const root = await importPdf();
    const image = await store().addWorkspaceResource(
      root.id,
      { kind: "image", title: "图", blob: new Blob(["png"], { type: "image/png" }) },
      { sourceSha256: hash(7) },
    );
    await store().keepWorkspaceBlobLocal({ workspaceId: root.id, ...ref(image!.id) });
    expect((await storedResources(root.id)).find((r) => r.id === image!.id)?.sourceLocalOnly).toBe(
      true,
    );
  });

  it("adds nothing for a file the workspace already holds and returns the resource it has", async () => {
    const root = await importPdf();
    const image = () => new Blob(["png bytes"], { type: "image/png" });
    const first = await store().addWorkspaceResource(
      root.id,
      { kind: "image", title: "图", blob: image() },
      {},
    );
    const before = await storedRoot(root.id);
    const again = await store().addWorkspaceResource(
      root.id,
      { kind: "image", title: "图", blob: image() },
      {},
    );
    expect(again?.id).toBe(first!.id);
    expect((await storedRoot(root.id)).updatedAt).toBe(before.updatedAt);
    expect((await storedResources(root.id)).filter((r) => r.kind === "image")).toHaveLength(1);
    // The PDF the workspace was made from counts too: nothing to return for a new child.
    const pdf = await store().addWorkspaceResource(
      root.id,
      { kind: "pdf", title: "讲义.pdf", blob: pdfFile("讲义.pdf") },
      {},
    );
    expect(pdf?.id).toBe(childOf(root.id)!.id);
  });

  it("fails for a folder that does not exist and writes nothing", async () => {
    const root = await importPdf();
    await flushPersistence();
    const written = ctx.writes.length;
    const blobs = await ctx.db.blobs.count();
    await expect(
      store().addWorkspaceResource(root.id, {
        kind: "image",
        title: "图",
        blob: new Blob(["x"], { type: "image/png" }),
        groupId: "missing",
      }),
    ).rejects.toThrow(FOLDER_MISSING);
    expect(ctx.writes.slice(written)).toEqual([]);
    expect(await ctx.db.blobs.count()).toBe(blobs);
  });

  it("writes a PDF child of a local-only workspace as local-only and queues nothing for it", async () => {
    const root = libraryRecord("w-local", "board", { syncState: "local-only" });
    await ctx.db.documents.put(root);
    useVelStore.setState({ documents: [root] });
    const added = await store().addWorkspaceResource(root.id, {
      kind: "pdf",
      title: "本地.pdf",
      blob: pdfFile("local"),
    });
    const child = await ctx.db.documents.get(added!.docId!);
    expect(child?.syncState).toBe("local-only");
    expect(await ctx.db.syncOpsV2.where("documentId").equals(added!.docId!).count()).toBe(0);
    // Written again with another state, it stays local-only.
    const again = { ...(child as ReturnType<typeof libraryRecord>), syncState: "unsynced" };
    await store().writeDocumentRecord(again);
    expect((await ctx.db.documents.get(added!.docId!))?.syncState).toBe("local-only");
  });
});

describe("removing a resource and undoing it", () => {
  it("trashes the PDF's child document; undo brings back the resource, its tabs and the child, on disk too", async () => {
    const root = await importPdf();
    const child = childOf(root.id)!;
    const before = configOf(root.id);
    await store().removeWorkspaceResource(root.id, child.id);
    await store().waitForWorkspaceWrites();
    expect((await ctx.db.documents.get(child.id))?.trashedAt).toEqual(expect.any(Number));
    const removed = await storedResources(root.id);
    expect(removed.map((r) => r.kind)).toEqual(["canvas"]);
    expect(listDockTabs(configOf(root.id).dockRoot).map((t) => t.kind)).toEqual(["canvas"]);

    expect(store().undo(undefined, root.id)).toBe(true);
    await store().waitForWorkspaceWrites();
    expect((await ctx.db.documents.get(child.id))?.trashedAt).toBeNull();
    expect(docOf(child.id).trashedAt).toBeNull();
    const restored = (await storedRoot(root.id)).workspace as typeof before;
    expect(restored.resources.map((r) => r.id)).toEqual(before.resources.map((r) => r.id));
    expect(restored.dockRoot).toEqual(before.dockRoot);
    expect(restored.activeGroupId).toBe(before.activeGroupId);

    expect(store().redo(undefined, root.id)).toBe(true);
    await store().waitForWorkspaceWrites();
    expect((await ctx.db.documents.get(child.id))?.trashedAt).toEqual(expect.any(Number));
  });

  it("turns a legacy PDF root into a board when its own file is removed, keeping the file's hash", async () => {
    const sha = "d".repeat(64);
    const root = libraryRecord("legacy", "pdf", { sourceSha256: sha, pageCount: 3 });
    await ctx.db.documents.put(root);
    useVelStore.setState({ documents: [root] });
    await store().removeWorkspaceResource("legacy", "legacy");
    await store().waitForWorkspaceWrites();
    const stored = await storedRoot("legacy");
    expect(stored).toMatchObject({ kind: "board", sourceSha256: null, pageCount: 0 });
    expect(stored.workspace).toMatchObject({
      legacyRootSourceDetached: true,
      detachedSourceSha256: sha,
    });
    store().undo(undefined, "legacy");
    await store().waitForWorkspaceWrites();
    expect(await storedRoot("legacy")).toMatchObject({ kind: "pdf", sourceSha256: sha });
  });
});

describe("folders and permissions", () => {
  it("writes nothing when a guest who may only view collapses a folder", async () => {
    const root = await importPdf();
    const group = await store().createWorkspaceGroup(root.id, "资料");
    await store().waitForWorkspaceWrites();
    const stored = await storedRoot(root.id);
    beGuest(root.id, "view");
    await store().toggleWorkspaceGroupCollapsed(root.id, group!.id);
    await store().waitForWorkspaceWrites();
    expect(await storedRoot(root.id)).toEqual(stored);
    expect(configOf(root.id).groups?.[0]?.collapsed).toBeUndefined();
  });

  it.each([
    [
      "renames a resource",
      (id: string) => store().renameWorkspaceResource(id, childOf(id)!.id, "改名"),
    ],
    ["adds a canvas", (id: string) => store().createWorkspaceCanvas(id, "画布")],
    ["removes the PDF", (id: string) => store().removeWorkspaceResource(id, childOf(id)!.id)],
  ])("changes nothing when a guest who may only view %s", async (_name, edit) => {
    const root = await importPdf();
    const stored = await storedRoot(root.id);
    const shown = docOf(root.id);
    beGuest(root.id, "view");
    await edit(root.id);
    await store().waitForWorkspaceWrites();
    expect(docOf(root.id)).toBe(shown);
    expect(await storedRoot(root.id)).toEqual(stored);
  });

  it("returns the first mount when the same WebDAV folder is mounted again in another spelling", async () => {
    const root = await importPdf();
    const mount = { provider: "webdav" as const, connectionId: "c1", remotePath: "/课程/物理/" };
    const first = await store().mountExternalFolder(root.id, mount, "物理");
    const again = await store().mountExternalFolder(
      root.id,
      { ...mount, remotePath: "课程//物理" },
      "物理",
    );
    expect(again?.id).toBe(first!.id);
    expect(first?.externalMount).toMatchObject({ remotePath: "/课程/物理", label: "物理" });
    expect(configOf(root.id).groups).toHaveLength(1);
  });

  it("keeps an image moved into a folder, and undoes the move", async () => {
    const root = await importPdf();
    const group = await store().createWorkspaceGroup(root.id, "图片");
    const image = await store().addWorkspaceResource(root.id, {
      kind: "image",
      title: "图",
      blob: new Blob(["png"], { type: "image/png" }),
      groupId: group!.id,
    });
    expect(configOf(root.id).resources.find((r) => r.id === image!.id)?.groupId).toBe(group!.id);
    await store().moveWorkspaceResource(root.id, image!.id, null);
    expect(configOf(root.id).resources.find((r) => r.id === image!.id)?.groupId).toBeNull();
    store().undo(undefined, root.id);
    await store().waitForWorkspaceWrites();
    expect((await storedResources(root.id)).find((r) => r.id === image!.id)?.groupId).toBe(
      group!.id,
    );
  });
});

describe("what a change writes and syncs", () => {
  it("stores a preset change without a new time or a sync operation; a rename queues one documents put", async () => {
    const root = await importPdf();
    await flushPersistence();
    await ctx.db.syncOpsV2.clear();
    const before = await storedRoot(root.id);
    await store().setWorkspaceDockPreset(root.id, "split-2");
    await store().waitForWorkspaceWrites();
    const after = await storedRoot(root.id);
    expect((after.workspace as { dockPreset?: string }).dockPreset).toBe("split-2");
    expect(after.updatedAt).toBe(before.updatedAt);
    expect(await ctx.db.syncOpsV2.count()).toBe(0);

    await store().renameWorkspaceResource(root.id, childOf(root.id)!.id, "第一讲");
    await store().waitForWorkspaceWrites();
    const ops = await ctx.db.syncOpsV2.toArray();
    expect(ops.map((op) => [op.collection, op.entityId, op.action])).toEqual([
      ["documents", root.id, "put"],
    ]);
    expect((await storedRoot(root.id)).updatedAt).toBeGreaterThan(before.updatedAt as number);
  });

  it.each(["synced", "pinned-offline", "cloud-only", "local-only"])(
    "leaves a workspace in state %s unsynced after a rename only when it was plainly synced",
    async (state) => {
      const root = await importPdf();
      await store().waitForWorkspaceWrites();
      const row = await storedRoot(root.id);
      await ctx.db.documents.put({ ...row, syncState: state });
      useVelStore.setState({
        documents: store().documents.map((d) =>
          d.id === root.id ? { ...d, syncState: state } : d,
        ),
      });
      await store().renameWorkspaceResource(root.id, childOf(root.id)!.id, "第二讲");
      await store().waitForWorkspaceWrites();
      const expected = state === "synced" ? "unsynced" : state;
      expect(docOf(root.id).syncState).toBe(expected);
      expect((await storedRoot(root.id)).syncState).toBe(expected);
    },
  );

  it.each([
    ["a blobId of 63 digits", { id: "bad", kind: "image", label: "坏图", blobId: "a".repeat(63) }],
    [
      "a javascript: address",
      { id: "bad", kind: "web", label: "坏页", url: "javascript:alert(1)" },
    ],
  ])("loses only the resource with %s when a stored configuration is read", async (_name, bad) => {
    const good = { id: "good", kind: "web", label: "example.com", url: "https://example.com/" };
    const root = libraryRecord("w-bad", "board", {
      workspace: {
        version: 1,
        isStudyWorkspace: true,
        layout: "single",
        panes: [{ paneId: "p0", resourceId: "w-bad" }],
        resources: [
          { id: "w-bad", kind: "canvas", label: "全局画布", targetId: "board:w-bad" },
          bad,
          good,
        ],
      },
    });
    await ctx.db.documents.put(root);
    useVelStore.setState({ documents: [], libraryReady: false });
    await store().initLibrary();
    expect(configOf("w-bad").resources.map((r) => r.id)).toEqual(["w-bad", "good"]);
    await store().renameWorkspaceResource("w-bad", "good", "示例");
    await store().waitForWorkspaceWrites();
    expect((await storedResources("w-bad")).map((r) => r.id)).toEqual(["w-bad", "good"]);
  });
});
