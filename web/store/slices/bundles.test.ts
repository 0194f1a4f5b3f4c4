import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { listDockTabs } from "../../workspace/model/dockTree";
import { configureStoreServices } from "../services";
import { freshStore, type Counted } from "../testSupport";
import { useVelStore } from "../useVelStore";
import {
  readVeltoPackage,
  writeVeltoPackage,
  type ReadPackage20,
  type WorkspaceBundle,
} from "../veltoPackage";
import JSZip from "jszip";
import { bundle, PDF, PDF_HASH, record } from "./testSupport/bundles";

let ctx: Counted;
beforeEach(async () => {
  ctx = await freshStore([]);
});
const store = () => useVelStore.getState();

/** The fixture with an "ocr:" cluster of two strokes, a clip, its link and a card. */
function richBundle(): WorkspaceBundle {
  const b = bundle();
  const stroke = b.content.strokes[0]!;
  const box = { minX: 0, minY: 0, maxX: 1, maxY: 1 };
  return {
    ...b,
    content: {
      ...b.content,
      strokes: [
        {
          ...stroke,
          id: "s1",
          cluster_id: "ocr:s1",
          transcription: { text: "x", clusterId: "ocr:s1" },
        },
        { ...stroke, id: "s2", cluster_id: "ocr:s1" },
      ],
      clips: [
        {
          id: "c1",
          targetId: "workspace-canvas:ws:c1",
          sourceDocId: "a",
          sourcePage: 1,
          sourceRect: { minX: 0, minY: 0, maxX: 10, maxY: 10 },
          x: 0,
          y: 0,
          width: 10,
          height: 10,
          imageDataUrl: "data:image/png;base64,iVBORw0KGgo=",
          createdAt: 1,
        },
      ],
    },
    spatialLinks: [
      {
        id: "clip-link:c1",
        workspaceId: "ws",
        kind: "clip",
        createdAt: 1,
        from: { kind: "pdf-region", docId: "a", targetId: "pdf-page:a:1", bbox: box },
        to: {
          kind: "clip",
          docId: "ws",
          targetId: "workspace-canvas:ws:c1",
          bbox: box,
          elementIds: ["c1"],
        },
      },
    ],
  };
}

async function importPackage(b: WorkspaceBundle) {
  const bytes = await writeVeltoPackage(b, new Map([[PDF_HASH, PDF]]));
  return store().importBackupPackage((await readVeltoPackage(bytes)) as ReadPackage20);
}

const idsOf = async () => ({
  documents: (await ctx.db.documents.toArray()).map((d) => String(d.id)),
  rows: [...(await ctx.db.strokes.toArray()), ...(await ctx.db.clips.toArray())].map((r) =>
    String(r.id),
  ),
  links: (await ctx.db.spatialLinks.toArray()).map((l) => String(l.id)),
  targets: (await ctx.db.strokes.toArray()).map((r) => String(r.targetId)),
});

describe("importing a backup package", () => {
  it("twice gives two workspaces that share no id with each other or the package", async () => {
    const source = richBundle();
    const first = await importPackage(source);
    const second = await importPackage(source);
    expect(first.id).not.toBe(second.id);
    const ids = await idsOf();
    const original = ["ws", "a", "b", "s1", "s2", "c1", "clip-link:c1", "pdf-page:a:2"];
    for (const [kind, list] of Object.entries(ids)) {
      if (kind !== "targets") expect(new Set(list).size).toBe(list.length);
      for (const id of original) expect(list).not.toContain(id);
    }
    expect(new Set(ids.targets).size).toBe(2);
    expect(ids.documents).toHaveLength(6);
    expect(ids.rows).toHaveLength(6);
    expect(await ctx.db.blobs.count()).toBe(1);
  });

  it("keeps tabs, panes, clusters, clips and links inside the new workspace", async () => {
    const root = await importPackage(richBundle());
    const children = (
      await ctx.db.documents.where("parentWorkspaceId").equals(root.id).toArray()
    ).map((d) => String(d.id));
    expect(children).toHaveLength(2);
    const inside = new Set([root.id, ...children]);
    const config = (await ctx.db.documents.get(root.id))!.workspace as {
      resources: { docId?: string; targetId?: string }[];
      dockRoot?: unknown;
    };
    for (const r of config.resources) if (r.docId) expect(inside).toContain(r.docId);
    for (const tab of listDockTabs(config.dockRoot as never))
      if (tab.docId) expect(inside).toContain(tab.docId);
    const strokes = await ctx.db.strokes.toArray();
    const clusters = new Set(strokes.map((s) => s.cluster_id));
    expect(clusters.size).toBe(1);
    const [cluster] = [...clusters] as string[];
    expect(cluster).toBe(`ocr:${String(strokes.find((s) => s.transcription)!.id)}`);
    expect(strokes.find((s) => s.transcription)!.transcription).toMatchObject({
      clusterId: cluster,
      strokeCount: 2,
    });
    const [clip] = await ctx.db.clips.toArray();
    expect(inside).toContain(clip!.sourceDocId);
    const [link] = await ctx.db.spatialLinks.toArray();
    expect(link).toMatchObject({ id: `clip-link:${String(clip!.id)}`, workspaceId: root.id });
    expect((link!.to as { elementIds: string[] }).elementIds).toEqual([clip!.id]);
    // Every row and link waits in the sync queue.
    const queued = (await ctx.db.syncOpsV2.toArray()).map((op) => op.collection);
    expect(queued.filter((c) => c === "documents")).toHaveLength(3);
    expect(queued.filter((c) => c === "strokes")).toHaveLength(2);
    expect(queued.filter((c) => c === "spatialLinks")).toHaveLength(1);
  });

  it("gives a document card that came without its link the derived one, and keeps one that has it", async () => {
    const b = bundle();
    const zero = { minX: 0, minY: 0, maxX: 0, maxY: 0 };
    const card = (id: string, docId: string, y: number) => ({
      id,
      targetId: "workspace-canvas:ws:c1",
      docId,
      titleSnapshot: docId.toUpperCase(),
      previewMode: "fit",
      x: 0,
      y,
      width: 200,
      height: 120,
      createdAt: 5,
      updatedAt: 5,
    });
    const root = await importPackage({
      ...b,
      content: { ...b.content, docRefs: [card("d-linked", "a", 0), card("d-bare", "b", 200)] },
      spatialLinks: [
        {
          id: "doc-ref-link:d-linked",
          workspaceId: "ws",
          kind: "link",
          label: "kept",
          createdAt: 5,
          from: {
            kind: "canvas-selection",
            docId: "ws",
            targetId: "workspace-canvas:ws:c1",
            bbox: { minX: 0, minY: 0, maxX: 200, maxY: 120 },
            elementIds: ["d-linked"],
          },
          to: { kind: "document", docId: "a", targetId: "doc:a", bbox: zero },
        },
      ],
    });
    const cards = await ctx.db.docRefs.toArray();
    const links = await ctx.db.spatialLinks.toArray();
    expect(cards).toHaveLength(2);
    expect(links).toHaveLength(2);
    for (const c of cards) {
      const mine = links.filter((l) => l.id === `doc-ref-link:${String(c.id)}`);
      expect(mine).toHaveLength(1);
      expect(mine[0]).toMatchObject({
        workspaceId: root.id,
        from: { kind: "canvas-selection", targetId: c.targetId, elementIds: [c.id] },
        to: { kind: "document", docId: c.docId, targetId: `doc:${String(c.docId)}` },
      });
    }
    expect(links.find((l) => l.label === "kept")).toBeDefined();
    // The new link waits in the sync queue like the rest.
    const queued = (await ctx.db.syncOpsV2.toArray()).filter(
      (op) => op.collection === "spatialLinks",
    );
    expect(queued).toHaveLength(2);
    // And the workspace backs up again with both.
    const again = await store().collectWorkspaceBundle(root.id);
    const bytes = await writeVeltoPackage(again, new Map([[PDF_HASH, PDF]]));
    const read = (await readVeltoPackage(bytes)) as ReadPackage20;
    expect(read.bundle.spatialLinks).toHaveLength(2);
  });

  it.each([
    ["cloud", { documents: 3, strokes: 2, clips: 1, spatialLinks: 1 }],
    ["local", {}],
  ])("in %s mode queues every document, row and link that syncs", async (mode, wanted) => {
    useVelStore.setState((s) => ({
      workspaceSettings: { ...s.workspaceSettings, defaultSyncMode: mode },
    }));
    const root = await importPackage(richBundle());
    const docs = await ctx.db.documents.toArray();
    expect(docs.map((d) => d.syncState)).toEqual(
      docs.map(() => (mode === "local" ? "local-only" : "unsynced")),
    );
    expect(await ctx.db.strokes.count()).toBe(2);
    expect(await ctx.db.clips.count()).toBe(1);
    const counts: Record<string, number> = {};
    for (const op of await ctx.db.syncOpsV2.toArray()) {
      counts[String(op.collection)] = (counts[String(op.collection)] ?? 0) + 1;
      expect(op.action).toBe("put");
      if (op.collection === "spatialLinks") expect(op.documentId).toBe(root.id);
    }
    expect(counts).toEqual(wanted);
  });

  it("refuses a stroke outside the bundle and writes nothing", async () => {
    const b = bundle();
    const outside = {
      ...b,
      content: {
        ...b.content,
        strokes: [{ ...b.content.strokes[0]!, targetId: "board:elsewhere" }],
      },
    };
    await expect(
      store().importBundle(
        outside,
        {},
        new Map([[PDF_HASH, new Blob([PDF as Uint8Array<ArrayBuffer>])]]),
      ),
    ).rejects.toThrow("备份包含工作区外的画布数据");
    expect(await ctx.db.documents.count()).toBe(0);
    expect(await ctx.db.syncOpsV2.count()).toBe(0);
  });

  it("refuses a bundle whose source is missing and writes nothing", async () => {
    await expect(store().importBundle(bundle(), {}, new Map())).rejects.toThrow("备份缺少源文件");
    expect(await ctx.db.documents.count()).toBe(0);
  });
});

describe("importing a 1.0 backup of one document", () => {
  it("drops the resources of the documents it no longer comes with", async () => {
    const board = record("board", "b1", {
      layers: undefined,
      workspace: {
        resources: [
          { id: "r-canvas", kind: "canvas", label: "画布", targetId: "board:b1" },
          { id: "r-pdf", kind: "pdf", label: "别处的讲义", docId: "elsewhere" },
          { id: "r-docx", kind: "docx", label: "别处的文稿", docId: "other" },
        ],
        panes: [],
      },
    });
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
    const read = await readVeltoPackage(await zip.generateAsync({ type: "uint8array" }));
    const root = await store().importBackupPackage(read);
    const stored = (await ctx.db.documents.get(root.id))!.workspace as {
      resources: { kind: string; docId?: string }[];
    };
    expect(stored.resources.map((r) => r.kind)).toEqual(["canvas"]);
    expect(await ctx.db.strokes.count()).toBe(1);
  });
});

describe("copying a workspace", () => {
  it("makes a workspace with its own ids and the same content", async () => {
    const root = await importPackage(richBundle());
    const copy = await store().duplicateWorkspace(root.id, { title: "副本", folderId: null });
    expect(copy.title).toBe("副本");
    const ids = await idsOf();
    for (const list of [ids.documents, ids.rows, ids.links])
      expect(new Set(list).size).toBe(list.length);
    expect(ids.rows).toHaveLength(6);
    expect(ids.links).toHaveLength(2);
  });
});

describe("backing a workspace up", () => {
  it("collects every row as stored, in surface then id order, and reads back the same", async () => {
    const root = await importPackage(richBundle());
    const [first] = await ctx.db.strokes.toArray();
    const clip = (await ctx.db.clips.toArray())[0]!;
    // More strokes on the workspace's own surfaces, written out of id order.
    const board = `board:${root.id}`;
    await ctx.db.strokes.bulkPut([
      ...["z9", "a1", "m5"].map((id) => ({ ...first!, id, targetId: clip.targetId })),
      { ...first!, id: "b2", targetId: board },
    ]);
    // Those surfaces first, then the documents' pages; each by surface, then id.
    const own = (r: Record<string, unknown>) =>
      r.targetId === clip.targetId || r.targetId === board;
    const order = (a: Record<string, unknown>, b: Record<string, unknown>) =>
      String(a.targetId) === String(b.targetId)
        ? String(a.id) < String(b.id)
          ? -1
          : 1
        : String(a.targetId) < String(b.targetId)
          ? -1
          : 1;
    const inIndexOrder = (rows: Record<string, unknown>[]) => [
      ...rows.filter(own).sort(order),
      ...rows.filter((r) => !own(r)).sort(order),
    ];
    const collected = await store().collectWorkspaceBundle(root.id);
    expect(collected.content.strokes).toHaveLength(6);
    for (const table of ["strokes", "clips"] as const)
      expect(collected.content[table]).toEqual(inIndexOrder(await ctx.db.table(table).toArray()));
    const read = (await readVeltoPackage(
      await writeVeltoPackage(collected, new Map([[PDF_HASH, PDF]])),
    )) as ReadPackage20;
    expect(read.bundle.content).toEqual(JSON.parse(JSON.stringify(collected.content)));
    expect(read.bundle.document).toEqual(JSON.parse(JSON.stringify(collected.document)));
    expect(read.bundle.spatialLinks).toEqual(collected.spatialLinks);
  });
});

describe("collecting a workspace this device holds only in part", () => {
  afterEach(() => configureStoreServices({ ensureWorkspaceDownloaded: async () => {} }));

  it("fetches it first, so the bundle carries what only the server had", async () => {
    const root = await importPackage(richBundle());
    const [held] = await ctx.db.strokes.toArray();
    const fetched: string[] = [];
    configureStoreServices({
      ensureWorkspaceDownloaded: async (id) => {
        fetched.push(id);
        await ctx.db.strokes.put({ ...held!, id: "from-server" });
      },
    });
    const collected = await store().collectWorkspaceBundle(root.id);
    expect(fetched).toEqual([root.id]);
    expect(collected.content.strokes.map((s) => s.id)).toContain("from-server");
  });

  it("fails with the download's error instead of giving a partial copy", async () => {
    const root = await importPackage(richBundle());
    configureStoreServices({
      ensureWorkspaceDownloaded: async () => {
        throw new Error("工作区内容下载未完成，请重试");
      },
    });
    const before = await ctx.db.documents.count();
    await expect(
      store().duplicateWorkspace(root.id, { title: "副本", folderId: null }),
    ).rejects.toThrow("工作区内容下载未完成，请重试");
    expect(await ctx.db.documents.count()).toBe(before);
  });
});
