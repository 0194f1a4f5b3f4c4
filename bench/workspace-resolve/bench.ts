// Resolving a large workspace and a no-op edit of it, against a deep copy of
// its stored configuration measured in the same run, in a small and a large
// library. "warm" reuses the library list (as every view of one state does);
// "cold" hands a new list each time (the first resolve after a library change).
// "no-op update" is the store's updateWorkspace with a change that says the
// same in a new object: resolved twice and compared as JSON, nothing written.
import "fake-indexeddb/auto";
import { VeltoDB } from "../../web/db/schema";
import { configureStoreServices } from "../../web/store/services";
import { useVelStore } from "../../web/store/useVelStore";
import type { StoreDocument } from "../../web/store/types";
import { resolveWorkspace } from "../../web/workspace/model/resolve";
import { renameResource } from "../../web/workspace/model/configEdits";
import type { WorkspaceDocument } from "../../web/workspace/model/types";

const RESOURCES = 300;
const FOLDERS = 40;
const SOURCES = 100;
const SMALL_LIBRARY = 200;
const LARGE_LIBRARY = 20_000;
const ROUNDS = 7;
const REPEAT = 200;
const SHA = "0".repeat(64);

function library(size: number): { root: WorkspaceDocument; documents: WorkspaceDocument[] } {
  const root: WorkspaceDocument = {
    id: "ws",
    kind: "board",
    title: "大工作区",
    createdAt: 1,
    trashedAt: null,
  };
  const children = Array.from({ length: SOURCES }, (_, i) => ({
    id: `doc-${i}`,
    kind: "pdf",
    title: `资料 ${i}.pdf`,
    createdAt: i,
    trashedAt: null,
    pageCount: 20,
    parentWorkspaceId: "ws",
  }));
  const others = Array.from({ length: size - SOURCES - 1 }, (_, i) => ({
    id: `other-${i}`,
    kind: i % 3 ? "pdf" : "board",
    title: `其他 ${i}`,
    createdAt: i,
    trashedAt: null,
    pageCount: 5,
    ...(i % 4 === 0 ? { parentWorkspaceId: `other-${i - (i % 8)}` } : {}),
  }));
  const groups = Array.from({ length: FOLDERS }, (_, i) => ({
    id: `g${i}`,
    name: `文件夹 ${i}`,
    order: i,
    ...(i >= 8 ? { parentId: `g${i % 8}` } : {}),
  }));
  const resources = Array.from({ length: RESOURCES }, (_, i) => {
    const groupId = `g${i % FOLDERS}`;
    if (i < SOURCES)
      return {
        id: `doc-${i}`,
        kind: "pdf",
        docId: `doc-${i}`,
        label: `资料 ${i}`,
        sourceType: "pdf",
        createdAt: i,
        groupId,
        order: i,
      };
    if (i < 200)
      return {
        id: `c${i}`,
        kind: "canvas",
        targetId: `workspace-canvas:ws:c${i}`,
        label: `画布 ${i}`,
        sourceType: "canvas",
        createdAt: i,
        groupId,
        order: i,
      };
    if (i < 250)
      return {
        id: `w${i}`,
        kind: "web",
        url: `https://example.com/${i}`,
        label: "example.com",
        sourceType: "web",
        createdAt: i,
        groupId,
        order: i,
      };
    return {
      id: `i${i}`,
      kind: "image",
      blobId: SHA,
      mimeType: "image/png",
      sourceBytes: 1000,
      label: `图 ${i}`,
      sourceType: "image",
      createdAt: i,
      groupId,
      order: i,
    };
  });
  const stored = {
    version: 1,
    isStudyWorkspace: true,
    layout: "split-3-col",
    panes: [
      { paneId: "p0", resourceId: "doc-0" },
      { paneId: "p1", resourceId: "c100" },
      { paneId: "p2", resourceId: "w200" },
    ],
    focusedPaneId: "p0",
    focusedDocId: "doc-0",
    resources,
    groups,
  };
  const documents = [root, ...children, ...others];
  // Store the resolved form, as every write does.
  const resolved = resolveWorkspace({ ...root, workspace: stored }, documents);
  const settled = { ...root, workspace: resolved };
  documents[0] = settled;
  return { root: settled, documents };
}

function best(run: (i: number) => void, prepare?: () => void): number {
  let fastest = Infinity;
  for (let r = 0; r < ROUNDS; r++) {
    prepare?.();
    const start = performance.now();
    for (let i = 0; i < REPEAT; i++) run(i);
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest / REPEAT;
}

async function bestAsync(run: () => Promise<void>): Promise<number> {
  let fastest = Infinity;
  for (let r = 0; r < ROUNDS; r++) {
    const start = performance.now();
    for (let i = 0; i < REPEAT; i++) await run();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest / REPEAT;
}

async function measure(size: number) {
  const { root, documents } = library(size);
  const stored = root.workspace;
  const clone = best(() => structuredClone(stored));
  const warm = best(() => resolveWorkspace(root, documents));
  // New lists are made before the clock starts: only resolving is timed.
  let lists: WorkspaceDocument[][] = [];
  const cold = best(
    (i) => resolveWorkspace(root, lists[i]!),
    () => (lists = Array.from({ length: REPEAT }, () => documents.slice())),
  );
  const edit = best(() => {
    const config = resolveWorkspace(root, documents);
    if (renameResource(config, "c100", "画布 100") !== config)
      throw new Error("the edit changed something");
  });
  if (resolveWorkspace(root, documents) !== stored)
    throw new Error("resolving a resolved workspace changed it");
  useVelStore.setState({ documents: documents as unknown as StoreDocument[] });
  const update = await bestAsync(() =>
    useVelStore.getState().updateWorkspace(root.id, (config) => ({ ...config })),
  );
  if (useVelStore.getState().documents[0] !== documents[0])
    throw new Error("the no-op update changed the workspace");
  return { clone, warm, cold, edit, update };
}

// The store asks which database it holds the library of; nothing is written.
const db = new VeltoDB("bench-workspace-resolve");
configureStoreServices({ db: () => db });
const small = await measure(SMALL_LIBRARY);
const large = await measure(LARGE_LIBRARY);
const ratio = (a: number, b: number) => (a / b).toFixed(2);
console.log(
  `workspace resolve, ${RESOURCES} resources, ${FOLDERS} folders (reference: structuredClone of the stored config)`,
);
for (const [name, m] of [
  [`${SMALL_LIBRARY} documents`, small],
  [`${LARGE_LIBRARY} documents`, large],
] as const) {
  console.log(
    `  ${name.padEnd(16)} resolve (warm) ${ratio(m.warm, m.clone)}×  resolve (cold) ${ratio(m.cold, m.clone)}×  no-op edit ${ratio(m.edit, m.clone)}×  no-op update ${ratio(m.update, m.clone)}×`,
  );
}
console.log(
  `  ${LARGE_LIBRARY} against ${SMALL_LIBRARY} documents: warm ${ratio(large.warm, small.warm)}×  cold ${ratio(large.cold, small.cold)}×  no-op edit ${ratio(large.edit, small.edit)}×  no-op update ${ratio(large.update, small.update)}×`,
);
