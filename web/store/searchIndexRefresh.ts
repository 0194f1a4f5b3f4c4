// Keeps the search index's note and handwriting entries in step with the
// store: a surface whose notes or transcribed strokes changed is indexed
// again 2.5 s after its last change, once the pen is not writing.
import { deferWhileWriting } from "../core/deferWhileWriting";
import type { Clock } from "../core/clock";
import { normaliseStoredStroke } from "../db/normalise";
import type { VeltoDB } from "../db/schema";
import {
  handwritingSearchEntries,
  noteSearchEntry,
  type NoteInput,
  type SearchSource,
  type StrokeInput,
} from "../library/model/searchEntries";
import { upsertSearchEntries } from "../library/model/searchIndex";
import { queueLegacyStrokeCleanup } from "../sync/model/legacyCleanup";
import { storeDatabase, storeService } from "./services";
import { diffStrokeLists } from "./strokeDiff";
import type { ContentItem, ContentMap, VelState } from "./types";
import { useVelStore } from "./useVelStore";

export const SEARCH_REFRESH_DELAY_MS = 2_500;

interface Watched {
  getState(): VelState;
  subscribe(listener: (state: VelState, previous: VelState) => void): () => void;
}

export interface RefreshSeams {
  readonly store?: Watched;
  readonly clock?: Clock;
  readonly db?: () => VeltoDB;
}

interface Pending {
  timer: unknown;
  withdraw: () => void;
}

const hasTranscription = (strokes: readonly ContentItem[] | undefined) =>
  (strokes ?? []).some((s) => s.transcription != null);

function changedTargets(now: ContentMap, was: ContentMap): string[] {
  if (now === was) return [];
  return [...new Set([...Object.keys(was), ...Object.keys(now)])].filter((t) => now[t] !== was[t]);
}

/** Starts following the store while the library is ready; returns the stop. */
export function startSearchIndexRefresh(
  libraryReady: boolean,
  seams: RefreshSeams = {},
): () => void {
  if (!libraryReady) return () => {};
  const store = seams.store ?? useVelStore;
  const clock = seams.clock ?? storeService("clock");
  const database = seams.db ?? storeDatabase;
  const pending = new Map<string, Pending>();
  // The job of each key that may still write; a newer one replaces it.
  const current = new Map<string, symbol>();

  const cancel = (key: string) => {
    const job = pending.get(key);
    if (!job) return;
    clock.clearTimeout(job.timer);
    job.withdraw();
    pending.delete(key);
  };

  async function entriesOf(db: VeltoDB, targetId: string, source: SearchSource) {
    const state = store.getState();
    if (source === "markdown") {
      const notes =
        state.notesByTarget[targetId] ??
        (await db.notes.where("targetId").equals(targetId).toArray());
      return notes.map((n) => noteSearchEntry(n as unknown as NoteInput));
    }
    let strokes: readonly ContentItem[] | undefined = state.strokesByTarget[targetId];
    if (!strokes) {
      const rows = await db.strokes.where("targetId").equals(targetId).toArray();
      const legacy: string[] = [];
      strokes = rows.map((row) => {
        const stroke = normaliseStoredStroke(row);
        if (stroke !== row) legacy.push(String(row.id));
        return stroke as unknown as ContentItem;
      });
      if (legacy.length) queueLegacyStrokeCleanup(db, { strokeIds: legacy });
    }
    return handwritingSearchEntries(targetId, strokes as unknown as readonly StrokeInput[]);
  }

  const run = async (key: string, token: symbol, targetId: string, source: SearchSource) => {
    try {
      const db = database();
      const entries = await entriesOf(db, targetId, source);
      if (current.get(key) === token) await upsertSearchEntries(targetId, source, entries, db);
    } catch (err) {
      console.error(`search index refresh of ${key} failed`, err);
    } finally {
      if (current.get(key) === token) current.delete(key);
    }
  };

  const schedule = (targetId: string, source: SearchSource) => {
    const key = `${source}:${targetId}`;
    cancel(key);
    // A job already reading no longer writes: the newer one will.
    current.delete(key);
    const job: Pending = { timer: undefined, withdraw: () => {} };
    job.timer = clock.setTimeout(() => {
      job.withdraw = deferWhileWriting(`fts:${key}`, () => {
        pending.delete(key);
        const token = Symbol(key);
        current.set(key, token);
        void run(key, token, targetId, source);
      });
    }, SEARCH_REFRESH_DELAY_MS);
    pending.set(key, job);
  };

  const unsubscribe = store.subscribe((state, previous) => {
    if (state.hydrated && !previous.hydrated) return;
    const shown = new Set(state.hydratedWorkspaceIds);
    const unloaded = previous.hydratedWorkspaceIds.some((id) => !shown.has(id));
    for (const t of changedTargets(state.notesByTarget, previous.notesByTarget)) {
      if (unloaded && state.notesByTarget[t] === undefined) continue;
      schedule(t, "markdown");
    }
    for (const t of changedTargets(state.strokesByTarget, previous.strokesByTarget)) {
      const next = state.strokesByTarget[t];
      const before = previous.strokesByTarget[t];
      if (unloaded && next === undefined) continue;
      const diff = diffStrokeLists(before, next);
      if (!diff.changed) continue;
      const plainNewStrokes =
        diff.recorded &&
        diff.removed.length === 0 &&
        diff.inserted.length > 0 &&
        !hasTranscription(diff.inserted);
      if (plainNewStrokes || (!hasTranscription(before) && !hasTranscription(next))) continue;
      schedule(t, "handwriting");
    }
  });

  return () => {
    unsubscribe();
    for (const key of [...pending.keys()]) cancel(key);
    current.clear();
  };
}
