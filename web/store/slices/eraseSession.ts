// Live erase sessions: while the eraser moves, strokes of one surface are cut
// into pieces in memory and the change is published to the views once per
// animation frame; lifting the pen stores the whole gesture as one edit.
import type { BBox, Point, Stroke } from "../../core/stroke";
import { splitStrokeByEraser } from "../../ink/eraserSlice";
import { StrokeIndex } from "../../ink/strokeIndex";
import { changedSpan } from "../../core/changedSpan";
import { isEditableStroke } from "../guards";
import type { ContentItem } from "../types";
import type {
  EraseReplacements,
  EraseSessionActions,
  EraseSessionData,
  ErasePreviewChange,
} from "./canvasTypes";
import type { SliceContext } from "./context";

type Listener = (changes: readonly ErasePreviewChange[]) => void;

interface Pending {
  readonly previous: readonly Stroke[];
  readonly removed: Stroke[];
  readonly inserted: Stroke[];
}

/** A surface's index as the last gesture left it. */
interface Kept {
  readonly source: readonly ContentItem[];
  readonly index: StrokeIndex;
  readonly strokes: Map<string, Stroke>;
}

/**
 * What left and what entered an array, by identity. The common head and
 * tail are skipped first, so a local edit of a large surface costs little.
 */
export function identityDifference<T>(
  prev: readonly T[],
  next: readonly T[],
): { removed: T[]; inserted: T[] } {
  const { head, tailPrev, tailNext } = changedSpan(prev, next);
  const before = prev.slice(head, tailPrev);
  const after = next.slice(head, tailNext);
  const was = new Set(before);
  const is = new Set(after);
  return {
    removed: before.filter((x) => !is.has(x)),
    inserted: after.filter((x) => !was.has(x)),
  };
}

interface Session {
  /** The surface's stroke array the index last followed. */
  source: readonly ContentItem[];
  readonly index: StrokeIndex;
  /** The strokes of the surface by id. */
  readonly strokes: Map<string, Stroke>;
  /** From a piece's id to the session stroke it came from. */
  readonly owners: Map<string, string>;
  readonly replacements: Map<string, readonly Stroke[]>;
  /** The lists as last published. */
  readonly published: Map<string, readonly Stroke[]>;
  readonly pending: Map<string, Pending>;
  frame: number | undefined;
}

/** The frame a publication waits for; none where the page has no animation frames. */
export interface EraseFrames {
  request(run: () => void): number | undefined;
  cancel(handle: number): void;
}

const pageFrames: EraseFrames = {
  request: (run) =>
    typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : (run(), undefined),
  cancel: (handle) => {
    if (typeof cancelAnimationFrame === "function") cancelAnimationFrame(handle);
  },
};

export const INITIAL_ERASE_SESSION_DATA: EraseSessionData = { erasePreviewByTarget: {} };

function pathBox(path: readonly Point[], r: number): BBox {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of path) {
    minX = Math.min(minX, p.x);
    minY = Math.min(minY, p.y);
    maxX = Math.max(maxX, p.x);
    maxY = Math.max(maxY, p.y);
  }
  return { minX: minX - r, minY: minY - r, maxX: maxX + r, maxY: maxY + r };
}

const validPoint = (p: Point) => Number.isFinite(p.x) && Number.isFinite(p.y);

export function createEraseSessionSlice(
  { get, set }: SliceContext,
  frames: EraseFrames = pageFrames,
): EraseSessionActions {
  const sessions = new Map<string, Session>();
  const listeners = new Map<string, Set<Listener>>();
  /**
   * The index of each surface erased on, kept between gestures: a press
   * brings it up to the surface's array by their identity difference
   * instead of indexing the whole surface again.
   */
  const kept = new Map<string, Kept>();

  const strokesOf = (targetId: string) => get().strokesByTarget[targetId] ?? [];

  function notify(targetId: string, changes: readonly ErasePreviewChange[]): void {
    if (changes.length === 0) return;
    for (const listener of [...(listeners.get(targetId) ?? [])]) listener(changes);
  }

  function setPreview(targetId: string, map: EraseReplacements | undefined): void {
    const current = get().erasePreviewByTarget;
    if (map === undefined) {
      if (!(targetId in current)) return;
      const { [targetId]: _gone, ...rest } = current;
      set({ erasePreviewByTarget: rest });
    } else if (current[targetId] !== map) {
      set({ erasePreviewByTarget: { ...current, [targetId]: map } });
    }
  }

  /** Brings the index up to the surface's array: only the identity difference is applied. */
  function follow(session: Session, next: readonly ContentItem[]): void {
    const prev = session.source;
    if (prev === next) return;
    session.source = next;
    const { removed, inserted } = identityDifference(prev, next);
    for (const item of removed) {
      const stroke = item as unknown as Stroke;
      for (const piece of session.replacements.get(stroke.id) ?? [stroke]) {
        session.index.remove(piece.id);
        session.owners.delete(piece.id);
      }
      session.strokes.delete(stroke.id);
      session.replacements.delete(stroke.id);
      session.published.delete(stroke.id);
      session.pending.delete(stroke.id);
    }
    for (const item of inserted) {
      const stroke = item as unknown as Stroke;
      session.strokes.set(stroke.id, stroke);
      session.index.insert(stroke);
    }
  }

  function publish(targetId: string, session: Session): void {
    session.frame = undefined;
    if (sessions.get(targetId) !== session || session.pending.size === 0) return;
    const changes: ErasePreviewChange[] = [];
    for (const [id, p] of session.pending) {
      const original = session.strokes.get(id);
      if (!original) continue;
      const current = session.replacements.get(id) ?? [original];
      session.published.set(id, current);
      changes.push({
        original,
        previous: p.previous,
        current,
        removed: p.removed,
        inserted: p.inserted,
      });
    }
    session.pending.clear();
    notify(targetId, changes);
  }

  function end(targetId: string): Session | undefined {
    const session = sessions.get(targetId);
    if (!session) return undefined;
    sessions.delete(targetId);
    // The kept index shows the surface's own strokes again: pieces out, cut strokes back.
    for (const [id, pieces] of session.replacements) {
      for (const piece of pieces) session.index.remove(piece.id);
      const original = session.strokes.get(id);
      if (original) session.index.insert(original);
    }
    kept.set(targetId, { source: session.source, index: session.index, strokes: session.strokes });
    if (session.frame !== undefined) frames.cancel(session.frame);
    session.frame = undefined;
    setPreview(targetId, undefined);
    return session;
  }

  /** Tells the views to show every stroke they were shown cut whole again. */
  function restore(targetId: string, session: Session): void {
    const changes: ErasePreviewChange[] = [];
    for (const [id, shown] of session.published) {
      const original = session.strokes.get(id);
      if (!original || (shown.length === 1 && shown[0] === original)) continue;
      changes.push({
        original,
        previous: shown,
        current: [original],
        removed: [...shown],
        inserted: [original],
      });
    }
    notify(targetId, changes);
  }

  const actions: EraseSessionActions = {
    beginEraseSession(targetId) {
      actions.cancelEraseSession(targetId);
      const current = strokesOf(targetId);
      let base = kept.get(targetId);
      if (!base) {
        const strokes = current as unknown as readonly Stroke[];
        const index = new StrokeIndex();
        index.load(strokes);
        base = { source: current, index, strokes: new Map(strokes.map((s) => [s.id, s])) };
        kept.set(targetId, base);
      }
      const session: Session = {
        source: base.source,
        index: base.index,
        strokes: base.strokes,
        owners: new Map(),
        replacements: new Map(),
        published: new Map(),
        pending: new Map(),
        frame: undefined,
      };
      sessions.set(targetId, session);
      follow(session, current);
    },

    applyLiveErase(targetId, path, radius, mode) {
      const session = sessions.get(targetId);
      if (!session || path.length === 0 || !Number.isFinite(radius) || radius < 0) return;
      if (!path.every(validPoint)) return;
      follow(session, strokesOf(targetId));
      const editable = isEditableStroke(get(), targetId);
      for (const hit of session.index.queryViewport(pathBox(path, radius))) {
        const owner = session.owners.get(hit.id) ?? hit.id;
        const original = session.strokes.get(owner);
        if (!original || !editable(original as unknown as ContentItem)) continue;
        const size = Number.isFinite(hit.brush.size) ? Math.max(0, hit.brush.size) : 0;
        const cut = splitStrokeByEraser(hit, path, radius + 0.25 * size);
        if (cut.length === 1 && cut[0] === hit) continue;
        const pieces = mode === "stroke" ? [] : cut;
        const list = session.replacements.get(owner) ?? [original];
        const at = list.indexOf(hit);
        const next = [...list.slice(0, at), ...pieces, ...list.slice(at + 1)];
        session.replacements.set(owner, next);
        session.index.remove(hit.id);
        session.owners.delete(hit.id);
        for (const piece of pieces) {
          session.index.insert(piece);
          session.owners.set(piece.id, owner);
        }
        let pending = session.pending.get(owner);
        if (!pending) {
          pending = {
            previous: session.published.get(owner) ?? [original],
            removed: [],
            inserted: [],
          };
          session.pending.set(owner, pending);
        }
        // A piece made and cut again before a publication was never shown.
        const fresh = pending.inserted.indexOf(hit);
        if (fresh >= 0) pending.inserted.splice(fresh, 1);
        else pending.removed.push(hit);
        pending.inserted.push(...pieces);
      }
      if (session.pending.size === 0 || session.frame !== undefined) return;
      setPreview(targetId, session.replacements);
      let ran = false;
      const handle = frames.request(() => {
        ran = true;
        publish(targetId, session);
      });
      if (!ran) session.frame = handle;
    },

    commitEraseSession(targetId) {
      const session = end(targetId);
      if (!session || session.replacements.size === 0) return false;
      // The stored pieces replace the shown ones through the views' own array change.
      const stored = Object.fromEntries(session.replacements) as unknown as Record<
        string,
        readonly ContentItem[]
      >;
      if (get().eraseStrokes(targetId, stored)) return true;
      restore(targetId, session);
      return false;
    },

    cancelEraseSession(targetId) {
      const session = end(targetId);
      if (session) restore(targetId, session);
    },

    subscribeErasePreview(targetId, listener) {
      let forTarget = listeners.get(targetId);
      if (!forTarget) listeners.set(targetId, (forTarget = new Set()));
      forTarget.add(listener);
      return () => {
        forTarget.delete(listener);
        if (forTarget.size === 0) listeners.delete(targetId);
      };
    },

    hasEraseSession: (targetId) => sessions.has(targetId),

    getPublishedErasePreview(targetId) {
      const session = sessions.get(targetId);
      return session && session.published.size > 0 ? new Map(session.published) : undefined;
    },
  };
  return actions;
}
