// Times a 100k-stroke workspace through a .velto backup (collect and write;
// read, check and import under new ids) and through a snapshot (take; full
// restore), each against the raw database reads and writes of the same rows
// plus the same library's zip or gzip of the same JSON, in one page.
import JSZip from "jszip";
import { gzip, ungzip } from "pako";
import { bootStore } from "../../../web/app/boot";
import { currentDatabase } from "../../../web/db/database";
import { newId } from "../../../web/core/ids";
import {
  readVeltoPackage,
  writeVeltoPackage,
  type ReadPackage20,
} from "../../../web/store/veltoPackage";
import { useVelStore } from "../../../web/store/useVelStore";

bootStore();
const store = () => useVelStore.getState();
const WS = "bench-ws";
const TARGET = `board:${WS}`;

function stroke(i: number) {
  const points = Array.from({ length: 6 }, (_, k) => ({
    x: (i % 400) * 3 + k,
    y: Math.floor(i / 400) * 3 + k,
    pressure: 0.5,
    tiltX: 0,
    tiltY: 0,
    timestamp: k * 8,
  }));
  return {
    id: `s${i}`,
    targetId: TARGET,
    layerId: "tool:gel",
    points,
    brush: {
      id: "gel",
      name: "gel",
      kind: "gel",
      color: "#202124",
      size: 2,
      opacity: 1,
      smoothing: 0.5,
    },
    pointerType: "pen",
    bbox: { minX: 0, minY: 0, maxX: 6, maxY: 6 },
    cluster_id: null,
    createdAt: 1,
    updatedAt: 1,
  };
}

const root = {
  id: WS,
  title: "bench",
  kind: "board",
  folderId: null,
  tags: [],
  starred: false,
  pinned: false,
  trashedAt: null,
  coverDataUrl: null,
  syncState: "local-only",
  sourceSha256: null,
  pageCount: 1,
  createdAt: 1,
  updatedAt: 1,
  lastOpenedAt: 0,
  readingState: {
    page: 1,
    scrollY: 0,
    zoom: 1,
    cameraX: 0,
    cameraY: 0,
    scratchpadOpen: false,
    scratchpadSplitRatio: 0.34,
  },
  workspace: { resources: [], panes: [] },
};

const time = async (run: () => Promise<unknown>) => {
  const started = performance.now();
  await run();
  return performance.now() - started;
};

declare global {
  interface Window {
    runBackupBench(count: number): Promise<Record<string, { raw: number; ours: number }>>;
  }
}

window.runBackupBench = async (count) => {
  const db = currentDatabase();
  await db.documents.put(root);
  const rows = Array.from({ length: count }, (_, i) => stroke(i));
  await db.strokes.bulkPut(rows);
  await store().reloadLibrary(true);

  // Backup export: collect and write, against reading the rows and zipping them.
  let bytes: Uint8Array = new Uint8Array();
  const exportOurs = await time(async () => {
    const bundle = await store().collectWorkspaceBundle(WS);
    bytes = await writeVeltoPackage(bundle, new Map());
  });
  let rawBytes: Uint8Array = new Uint8Array();
  const exportRaw = await time(async () => {
    const read = await db.strokes.where("targetId").equals(TARGET).toArray();
    const zip = new JSZip();
    zip.file("manifest.json", JSON.stringify({ rootDoc: root, strokes: read }));
    rawBytes = await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
  });

  // Backup import: read, check and import under new ids, against unzipping and writing the rows.
  const importOurs = await time(async () => {
    const parsed = (await readVeltoPackage(bytes)) as ReadPackage20;
    await store().importBundle(parsed.bundle, {}, new Map());
  });
  const importRaw = await time(async () => {
    const zip = await JSZip.loadAsync(rawBytes);
    const manifest = JSON.parse(await zip.file("manifest.json")!.async("string"));
    const fresh = (manifest.strokes as { id: string }[]).map((s) => ({
      ...s,
      id: newId(),
      targetId: "board:raw-import",
    }));
    await db.transaction("rw", db.strokes, db.syncOpsV2, () => db.strokes.bulkAdd(fresh));
  });

  // Snapshot take and full restore, against gzipping the rows into a row and putting them back.
  let snapshotId = "";
  const takeOurs = await time(async () => {
    snapshotId = (await store().takeWorkspaceSnapshot(WS, "manual", "bench")).id;
  });
  const takeRaw = await time(async () => {
    const read = await db.strokes.where("targetId").equals(TARGET).toArray();
    const packed = gzip(JSON.stringify({ strokesByTarget: { [TARGET]: read } }));
    await db.workspaceSnapshots.put({
      id: "raw",
      workspaceId: "raw",
      kind: "manual",
      payloadGzip: packed,
    });
  });
  await db.strokes.where("targetId").equals(TARGET).delete();
  const restoreOurs = await time(() =>
    store().restoreWorkspaceSnapshot(WS, snapshotId, "workspace"),
  );
  await db.strokes.where("targetId").equals(TARGET).delete();
  const restoreRaw = await time(async () => {
    const row = (await db.workspaceSnapshots.get("raw")) as { payloadGzip: Uint8Array };
    const payload = JSON.parse(new TextDecoder().decode(ungzip(row.payloadGzip)));
    await db.strokes.bulkPut(payload.strokesByTarget[TARGET]);
  });
  if ((await db.strokes.where("targetId").equals(TARGET).count()) !== count)
    throw new Error("the restore did not bring every stroke back");
  return {
    export: { raw: exportRaw, ours: exportOurs },
    import: { raw: importRaw, ours: importOurs },
    "snapshot take": { raw: takeRaw, ours: takeOurs },
    "full restore": { raw: restoreRaw, ours: restoreOurs },
  };
};

document.title = "ready";
