// A cluster of pen strokes to text and LaTeX: the desktop's local OCR worker,
// then the OCR service, then a heuristic for "=" and "+"; every reply is
// checked, no provider's failure reaches the caller.
import type { Clock } from "../../core/clock";
import type { BBox, Point, Stroke } from "../../core/stroke";
import { strokePolylines } from "../../ink/shapeSnapping";
import { invokeHostCommand, isDesktopHost } from "../../platform/hostBridge";
import type { ShareHeaders } from "../../sync/model/http";
import { useCollabStore } from "../../collab/model/useCollabStore";
import {
  OCR_SERVICE_PATH,
  guestMathAllowed,
  postServiceJson,
  resolveServiceUrl,
} from "./serviceAddresses";

export type OcrEngine = "rapidocr" | "pix2text";
export type OcrMode = "auto" | "formula" | "text";
export type OcrProvider = "desktop-sidecar" | "web-backend" | "heuristic";

export interface OcrCluster {
  readonly clusterId: string;
  readonly strokes: readonly Stroke[];
}

export interface OcrRequest {
  readonly clusterId: string;
  readonly engine: OcrEngine;
  readonly imageBase64: string;
  readonly mode?: OcrMode;
  readonly evaluate?: true;
}

export interface OcrResult {
  readonly clusterId: string;
  readonly text: string;
  readonly latex?: string;
  readonly evaluated?: unknown;
  readonly evalStatus?: string;
  readonly evalError?: unknown;
  readonly provider: OcrProvider;
}

export interface OcrRecognizerOptions {
  readonly engine: OcrEngine;
  readonly mode?: OcrMode;
  readonly evaluate?: boolean;
  readonly backendUrl?: string;
  /** Already scoped to the sync server's origin. */
  readonly authToken?: string;
  readonly shareHeaders?: ShareHeaders;
}

/** What the recogniser reaches outside itself; tests give their own. */
export interface OcrRecognizerDeps {
  readonly clock?: Pick<Clock, "now">;
  readonly isDesktop?: () => boolean;
  readonly invoke?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  readonly fetch?: typeof fetch;
  readonly renderImage?: (strokes: readonly Stroke[]) => string | undefined;
}

export interface OcrRecognizer {
  recognize(cluster: OcrCluster, signal?: AbortSignal): Promise<OcrResult>;
}

// ---- the image -----------------------------------------------------------------------

const MIN_SCALE = 3;
const TARGET_HEIGHT_PX = 96;
const MAX_SIDE_PX = 2000;
const MAX_CANVAS_PX = 2046;
const PAD_RATIO = 0.22;
const MIN_PAD_PX = 24;

function drawable(strokes: readonly Stroke[]): Stroke[] {
  return strokes.filter((s) => s.brush.kind !== "eraser" && s.brush.kind !== "highlighter");
}

function unionBox(strokes: readonly Stroke[]): BBox {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const { bbox } of strokes) {
    minX = Math.min(minX, bbox.minX);
    minY = Math.min(minY, bbox.minY);
    maxX = Math.max(maxX, bbox.maxX);
    maxY = Math.max(maxY, bbox.maxY);
  }
  return { minX, minY, maxX, maxY };
}

/** The cluster black on white as PNG Base64 (no data-URL prefix); nothing without a canvas or strokes. */
export function renderClusterImage(strokes: readonly Stroke[]): string | undefined {
  if (typeof document === "undefined") return undefined;
  const shown = drawable(strokes);
  if (shown.length === 0) return undefined;
  const box = unionBox(shown);
  if (![box.minX, box.minY, box.maxX, box.maxY].every(Number.isFinite)) return undefined;
  const w = Math.max(1, box.maxX - box.minX);
  const h = Math.max(1, box.maxY - box.minY);
  const a = Math.max(w, h);
  const s = Math.min(
    Math.max(MIN_SCALE, TARGET_HEIGHT_PX / h),
    MAX_SIDE_PX / a,
    MAX_CANVAS_PX / (a + 2 * PAD_RATIO * h),
  );
  if (!Number.isFinite(s) || s <= 0) return undefined;
  const pad = Math.max(MIN_PAD_PX, Math.round(h * s * PAD_RATIO));
  const canvas = document.createElement("canvas");
  canvas.width = Math.ceil(w * s) + 2 * pad;
  canvas.height = Math.ceil(h * s) + 2 * pad;
  const ctx = canvas.getContext("2d");
  if (!ctx) return undefined;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.setTransform(s, 0, 0, s, pad - box.minX * s, pad - box.minY * s);
  ctx.fillStyle = "#000000";
  ctx.strokeStyle = "#000000";
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.imageSmoothingEnabled = true;
  const low = Math.max(2.5, 0.032 * h);
  const high = Math.max(4, 0.062 * h);
  for (const stroke of shown) {
    const width = Math.max(low, Math.min(high, stroke.brush.size));
    ctx.lineWidth = width;
    for (const path of strokePolylines(stroke)) {
      const first = path[0];
      if (!first) continue;
      if (path.every((p) => p.x === first.x && p.y === first.y)) {
        ctx.beginPath();
        ctx.arc(first.x, first.y, width / 2, 0, 2 * Math.PI);
        ctx.fill();
        continue;
      }
      ctx.beginPath();
      ctx.moveTo(first.x, first.y);
      for (let i = 1; i < path.length; i++) ctx.lineTo(path[i]!.x, path[i]!.y);
      ctx.stroke();
    }
  }
  const png = canvas.toDataURL("image/png");
  canvas.width = 0;
  canvas.height = 0;
  const comma = png.indexOf(",");
  return comma < 0 ? undefined : png.slice(comma + 1);
}

// ---- the heuristic -------------------------------------------------------------------

const MIN_BAR_LENGTH = 6;
const BAR_DEVIATION = 0.09;
const BAR_STRAIGHTNESS = 0.99;

interface Bar {
  readonly mid: Point;
  readonly length: number;
  readonly horizontal: boolean;
}

function barOf(stroke: Stroke): Bar | undefined {
  const snapped = stroke.snappedShape;
  if (snapped && snapped.kind !== "line") return undefined;
  const points = snapped ? snapped.points : stroke.points;
  const first = points[0];
  const last = points[points.length - 1];
  if (!first || !last) return undefined;
  const dx = last.x - first.x;
  const dy = last.y - first.y;
  const length = Math.hypot(dx, dy);
  if (length < MIN_BAR_LENGTH) return undefined;
  for (const p of points) {
    const distance = Math.abs((p.x - first.x) * dy - (p.y - first.y) * dx) / length;
    if (distance > BAR_DEVIATION * length) return undefined;
  }
  if (Math.max(Math.abs(dx), Math.abs(dy)) / length < BAR_STRAIGHTNESS) return undefined;
  return {
    mid: { x: (first.x + last.x) / 2, y: (first.y + last.y) / 2 },
    length,
    horizontal: Math.abs(dx) > Math.abs(dy),
  };
}

/** "=" for two stacked bars, "+" for two crossing ones, else an empty text. */
export function recognizeHeuristically(cluster: OcrCluster): OcrResult {
  const result = (text: string): OcrResult => ({
    clusterId: cluster.clusterId,
    text,
    provider: "heuristic",
  });
  const strokes = drawable(cluster.strokes);
  if (strokes.length !== 2) return result("");
  const a = barOf(strokes[0]!);
  const b = barOf(strokes[1]!);
  if (!a || !b) return result("");
  const longest = Math.max(a.length, b.length);
  if (Math.abs(a.mid.x - b.mid.x) >= 0.18 * longest) return result("");
  if (Math.min(a.length, b.length) / longest <= 0.65) return result("");
  const vertical = Math.abs(a.mid.y - b.mid.y) / longest;
  if (a.horizontal && b.horizontal && vertical > 0.12 && vertical < 0.65) return result("=");
  if (a.horizontal !== b.horizontal && vertical < 0.18) return result("+");
  return result("");
}

// ---- replies -------------------------------------------------------------------------

const INVALID_REPLY = "Invalid OCR response";

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The reply as a result for `clusterId`, or the error "Invalid OCR response". */
export function validateOcrResponse(
  reply: unknown,
  clusterId: string,
): Omit<OcrResult, "provider"> {
  if (!isRecord(reply) || reply.clusterId !== clusterId || typeof reply.text !== "string") {
    throw new Error(INVALID_REPLY);
  }
  const latex = reply.latex;
  if (latex !== undefined && latex !== null && typeof latex !== "string")
    throw new Error(INVALID_REPLY);
  const evalStatus =
    typeof reply.evalStatus === "string"
      ? reply.evalStatus
      : typeof reply.eval_status === "string"
        ? reply.eval_status
        : undefined;
  const evalError = reply.evalError !== undefined ? reply.evalError : reply.eval_error;
  return {
    clusterId,
    text: reply.text.trim(),
    ...(typeof latex === "string" ? { latex: latex.trim() } : {}),
    ...("evaluated" in reply ? { evaluated: reply.evaluated } : {}),
    ...(evalStatus !== undefined ? { evalStatus } : {}),
    ...(evalError !== undefined ? { evalError } : {}),
  };
}

/** An accepted reply, or nothing when the provider had no result. */
function accept(reply: unknown, clusterId: string): Omit<OcrResult, "provider"> | undefined {
  if (isRecord(reply) && reply.available === false) return undefined;
  const result = validateOcrResponse(reply, clusterId);
  if (!result.text && !result.latex) return undefined;
  return result;
}

// ---- the chain -----------------------------------------------------------------------

const LOCAL_OCR_COMMAND = "run_local_ocr_cluster";
const WORKER_BACKOFF_MS = 300_000;
const SERVER_DEADLINE_MS = 30_000;

/** Per engine, the time before which the desktop worker is skipped. Page-wide, in memory. */
const ocrEngineBackoff = new Map<string, number>();

/** Forgets every back-off (tests only). */
export function resetOcrEngineBackoff(): void {
  ocrEngineBackoff.clear();
}

function abortError(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

export function createOcrRecognizer(
  options: OcrRecognizerOptions,
  deps: OcrRecognizerDeps = {},
): OcrRecognizer {
  const now = () => (deps.clock ?? Date).now();
  const desktop = deps.isDesktop ?? isDesktopHost;
  const invoke = deps.invoke ?? invokeHostCommand;
  const render = deps.renderImage ?? renderClusterImage;

  async function recognize(cluster: OcrCluster, signal?: AbortSignal): Promise<OcrResult> {
    const checkAbort = () => {
      if (signal?.aborted) throw abortError(signal);
    };
    checkAbort();
    const heuristic = () => recognizeHeuristically(cluster);
    const shareHeaders = options.shareHeaders;
    const guest = useCollabStore.getState().mode === "guest";
    try {
      const workerAllowed = desktop() && !guest && !shareHeaders;
      if (shareHeaders ? !guestMathAllowed(shareHeaders) : guest) return heuristic();
      const serverAddress = shareHeaders ? useCollabStore.getState().serverUrl : options.backendUrl;
      const endpoint = serverAddress
        ? resolveServiceUrl(serverAddress, OCR_SERVICE_PATH)
        : undefined;
      if (!workerAllowed && !endpoint) return heuristic();
      const imageBase64 = render(cluster.strokes);
      if (!imageBase64) return heuristic();
      const request: OcrRequest = {
        clusterId: cluster.clusterId,
        engine: options.engine,
        imageBase64,
        ...(options.mode !== undefined ? { mode: options.mode } : {}),
        ...(options.evaluate ? { evaluate: true as const } : {}),
      };

      if (workerAllowed && (!endpoint || now() >= (ocrEngineBackoff.get(options.engine) ?? 0))) {
        let accepted: Omit<OcrResult, "provider"> | undefined;
        try {
          const reply = await invoke(LOCAL_OCR_COMMAND, { request });
          checkAbort();
          accepted = accept(reply, cluster.clusterId);
        } catch (err) {
          if (signal?.aborted) throw err;
        }
        if (accepted) {
          ocrEngineBackoff.delete(options.engine);
          return { ...accepted, provider: "desktop-sidecar" };
        }
        if (endpoint) ocrEngineBackoff.set(options.engine, now() + WORKER_BACKOFF_MS);
      }

      if (endpoint) {
        const reply = await postServiceJson({
          endpoint,
          body: request,
          authToken: options.authToken,
          shareHeaders,
          signal,
          deadlineMs: SERVER_DEADLINE_MS,
          what: "OCR request",
          fetch: deps.fetch,
        });
        checkAbort();
        const accepted = accept(reply, cluster.clusterId);
        if (accepted) return { ...accepted, provider: "web-backend" };
      }
    } catch {
      // Every provider's failure ends in the heuristic; only the caller's abort goes through.
      if (signal?.aborted) throw abortError(signal);
    }
    return heuristic();
  }

  return { recognize };
}
