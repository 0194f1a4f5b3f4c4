// Times the store's first load of a library (documents with the legacy
// canvas check, folders, open tabs) against a raw Dexie read of the same
// document rows, in the same page and the same run.
import { bootStore } from "../../../web/app/boot";
import { VeltoDB } from "../../../web/db/schema";
import { newDocumentRecord } from "../../../web/store/libraryRecords";
import { INITIAL_VEL_DATA, useVelStore } from "../../../web/store/useVelStore";
import { resolveWorkspace } from "../../../web/workspace/model/resolve";
import type { WorkspaceDocument } from "../../../web/workspace/model/types";

const CHILDREN_PER_WORKSPACE = 4;
const SETTINGS = { defaultSyncMode: "local", authToken: "", accountId: "" } as const;

function library(count: number): Record<string, unknown>[] {
  const rows: Record<string, unknown>[] = [];
  for (let w = 0; rows.length < count; w++) {
    const root = {
      ...newDocumentRecord({
        kind: "board",
        title: `工作区 ${w}`,
        now: w,
        settings: SETTINGS,
        mainDatabase: true,
      }),
      id: `ws-${w}`,
      pageCount: 0,
    };
    const children = Array.from(
      { length: Math.min(CHILDREN_PER_WORKSPACE, count - rows.length - 1) },
      (_, c) => ({
        ...newDocumentRecord({
          kind: "pdf",
          title: `资料 ${w}-${c}.pdf`,
          now: w,
          settings: SETTINGS,
          mainDatabase: true,
        }),
        id: `doc-${w}-${c}`,
        parentWorkspaceId: root.id,
        sourceSha256: "0".repeat(64),
        pageCount: 12,
      }),
    );
    const docs = [root, ...children] as unknown as WorkspaceDocument[];
    rows.push({ ...root, workspace: resolveWorkspace(docs[0]!, docs) }, ...children);
  }
  return rows;
}

async function run(count: number, rounds: number) {
  const db = new VeltoDB(`bench-library-${count}-${Math.random()}`);
  await db.open();
  await db.documents.bulkPut(library(count));
  bootStore({ db: () => db });
  let raw = Infinity;
  let load = Infinity;
  for (let r = 0; r < rounds; r++) {
    let started = performance.now();
    const rows = await db.documents.toArray();
    raw = Math.min(raw, performance.now() - started);
    useVelStore.setState({ ...INITIAL_VEL_DATA, hydrated: true });
    started = performance.now();
    await useVelStore.getState().initLibrary();
    load = Math.min(load, performance.now() - started);
    if (useVelStore.getState().documents.length !== rows.length)
      throw new Error("the library lost documents");
  }
  db.close();
  return { raw, load };
}

declare global {
  interface Window {
    runLibraryBench(count: number, rounds: number): Promise<{ raw: number; load: number }>;
  }
}

window.runLibraryBench = run;
document.title = "ready";
