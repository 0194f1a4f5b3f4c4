// Times a guest's two-stage join of a shared workspace into a fresh guest
// database against fetching the same chunks and writing their rows raw with
// bulkPut, in the same page and the same run.
import { VeltoDB } from "../../../web/db/schema";
import { downloadSharedWorkspace } from "../../../web/collab/model/shareDownload";
import { GuestHydration, applyShareBootstrap } from "../../../web/collab/model/guestBootstrap";

const CONTENT = ["strokes", "notes", "clips", "images", "docRefs", "pageFrames"] as const;
type Json = Record<string, unknown>;

const freshDb = async (label: string) => {
  const db = new VeltoDB(`VeltoGuest-bench-${label}-${Math.random()}`);
  await db.open();
  return db;
};

async function join(serverUrl: string, token: string): Promise<number> {
  const db = await freshDb("join");
  const started = performance.now();
  let hydration: GuestHydration | null = null;
  await downloadSharedWorkspace(serverUrl, token, null, null, {
    onSnapshot: async (bootstrap) => {
      await applyShareBootstrap(db, bootstrap, false);
      hydration = new GuestHydration(db, bootstrap.share.workspaceId);
    },
    onTarget: async (target) => void (await hydration!.hydrateTargetChunk(target)),
    onMeta: async (meta) => void (await hydration!.applyMetaChunk(meta)),
  });
  const took = performance.now() - started;
  const count = await db.strokes.count();
  await db.delete();
  return count > 0 ? took : NaN;
}

async function raw(serverUrl: string, token: string): Promise<number> {
  const db = await freshDb("raw");
  const started = performance.now();
  const base = `${serverUrl}/api/share/${encodeURIComponent(token)}`;
  const skeleton = (await (await fetch(`${base}/skeleton?encoding=gzip`)).json()) as Json;
  const manifest = skeleton.bundle as { encoding: string; targets: { chunks: string[] }[] };
  const headers = { "X-Velto-Share-Token": token };
  for (const target of manifest.targets) {
    const parts = await Promise.all(
      target.chunks.map(async (hash) => {
        const url = `${base}/bundle/chunk/${hash}?encoding=${manifest.encoding}`;
        return new Uint8Array(await (await fetch(url, { headers })).arrayBuffer());
      }),
    );
    const bytes = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.byteLength;
    }
    const content = JSON.parse(new TextDecoder().decode(bytes)) as Json;
    for (const name of CONTENT) {
      const rows = content[name] as Json[] | undefined;
      if (rows?.length) await db.table(name).bulkPut(rows);
    }
  }
  const took = performance.now() - started;
  await db.delete();
  return took;
}

async function run(serverUrl: string, token: string, rounds: number) {
  // One round of each first, so both read the chunks from the HTTP cache alike.
  await raw(serverUrl, token);
  let rawMs = Infinity;
  let joinMs = Infinity;
  for (let r = 0; r < rounds; r++) {
    rawMs = Math.min(rawMs, await raw(serverUrl, token));
    joinMs = Math.min(joinMs, await join(serverUrl, token));
  }
  return { raw: rawMs, join: joinMs };
}

declare global {
  interface Window {
    runShareHydrateBench(
      serverUrl: string,
      token: string,
      rounds: number,
    ): Promise<{ raw: number; join: number }>;
  }
}

window.runShareHydrateBench = run;
document.title = "ready";
