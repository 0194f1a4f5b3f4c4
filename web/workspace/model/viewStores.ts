// Two small per-device stores of view state: the reader's current page per
// document (memory only) and the camera of each canvas surface (browser local
// storage, written in batches). Plain objects with subscribe, no framework.
import { isFiniteNumber, isRecord } from "../../core/guards";
import {
  cameraStorageKey,
  CAMERA_POSITION_LIMIT,
  MAX_ZOOM,
  MIN_ZOOM,
} from "../../core/boardContent";
import type { Camera } from "../../core/boardContent";
import { systemClock, type Clock } from "../../core/clock";
import { isPageId } from "../../core/targetId";

/** The part of the Web Storage interface these stores use. */
export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

type Listener = () => void;

// ---- live pages -------------------------------------------------------------------------

export interface LivePageStore {
  set(docId: string, page: number): void;
  read(): ReadonlyMap<string, number>;
  subscribe(listener: Listener): () => void;
}

export function createLivePageStore(): LivePageStore {
  let pages: ReadonlyMap<string, number> = new Map();
  const listeners = new Set<Listener>();
  return {
    set(docId, page) {
      if (!Number.isSafeInteger(page) || page <= 0 || pages.get(docId) === page) return;
      pages = new Map(pages).set(docId, page);
      for (const listener of [...listeners]) listener();
    },
    read: () => pages,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// ---- cameras ----------------------------------------------------------------------------

export const CAMERA_FLUSH_DELAY_MS = 200;
const DEFAULT_ZOOM = 1;

export interface CameraDocument {
  readonly readingState?: unknown;
}

export interface CameraStore {
  load(targetId: string, doc: CameraDocument | null | undefined, paneId?: string): Camera;
  save(targetId: string, camera: Camera, paneId?: string): void;
  /** Writes every pending camera; the page calls it on "pagehide" too. */
  flush(): void;
}

function asCamera(value: unknown): Camera | undefined {
  if (!isRecord(value)) return undefined;
  const { x, y, zoom } = value;
  return isFiniteNumber(x) && isFiniteNumber(y) && isFiniteNumber(zoom)
    ? { x, y, zoom }
    : undefined;
}

function position(value: unknown): number {
  if (!isFiniteNumber(value) || value === 0) return 0;
  return Math.min(CAMERA_POSITION_LIMIT, Math.max(-CAMERA_POSITION_LIMIT, value));
}

function clampStoredCamera(
  value: { x?: unknown; y?: unknown; zoom?: unknown } | undefined,
): Camera {
  const zoom = value?.zoom;
  return {
    x: position(value?.x),
    y: position(value?.y),
    zoom:
      isFiniteNumber(zoom) && zoom !== 0
        ? Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom))
        : DEFAULT_ZOOM,
  };
}

/** The camera a document's reading state remembers for a surface. */
function fallbackCamera(targetId: string, doc: CameraDocument | null | undefined) {
  const reading = isRecord(doc?.readingState) ? doc.readingState : undefined;
  if (!reading) return undefined;
  if (targetId.startsWith("board:")) {
    return { x: reading.cameraX, y: reading.cameraY, zoom: reading.zoom };
  }
  if (targetId.startsWith("pdf-scratch-page:")) {
    const page = targetId.slice(targetId.lastIndexOf(":") + 1);
    const cameras = reading.pageScratchpadCameras;
    return isPageId(page) && isRecord(cameras) && isRecord(cameras[page])
      ? cameras[page]
      : undefined;
  }
  return isRecord(reading.docScratchpadCamera) ? reading.docScratchpadCamera : undefined;
}

export function createCameraStore(
  storage: StorageLike | null,
  clock: Clock = systemClock,
): CameraStore {
  const pending = new Map<string, Camera>();
  let timer: unknown = null;
  const readStored = (key: string): Camera | undefined => {
    try {
      const text = storage?.getItem(key);
      return text ? asCamera(JSON.parse(text)) : undefined;
    } catch {
      return undefined;
    }
  };
  const flush = () => {
    if (timer !== null) clock.clearTimeout(timer);
    timer = null;
    if (!storage) return;
    for (const [key, camera] of [...pending]) {
      try {
        storage.setItem(key, JSON.stringify(camera));
      } catch {
        return;
      }
      pending.delete(key);
    }
  };
  return {
    load(targetId, doc, paneId) {
      const key = cameraStorageKey(targetId, paneId);
      const stored =
        pending.get(key) ??
        readStored(key) ??
        (paneId ? readStored(cameraStorageKey(targetId)) : undefined);
      if (stored) return clampStoredCamera(stored);
      if (targetId.startsWith("workspace-canvas:")) return clampStoredCamera(undefined);
      return clampStoredCamera(fallbackCamera(targetId, doc));
    },
    save(targetId, camera, paneId) {
      pending.set(cameraStorageKey(targetId, paneId), {
        x: camera.x,
        y: camera.y,
        zoom: camera.zoom,
      });
      if (timer === null) timer = clock.setTimeout(flush, CAMERA_FLUSH_DELAY_MS);
    },
    flush,
  };
}
