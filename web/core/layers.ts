// Layers of a document's surfaces: the fixed catalogue, the repair of stored
// lists, and the rules that put content onto layers and draw it in order.
import { isBoolean, isFiniteNumber, isNonEmptyString, isRecord, optional } from "./guards";
import type { Stroke } from "./stroke";
import type {
  BoardContent,
  CanvasImage,
  ClipCard,
  DocRefCard,
  Note,
  PageFrame,
} from "./boardContent";

export interface Layer {
  readonly id: string;
  readonly name: string;
  readonly autoKey?: string;
  readonly visible: boolean;
  readonly locked: boolean;
  readonly opacity: number;
  readonly system?: boolean;
  readonly isAiLayer?: boolean;
  readonly isPdfImportLayer?: boolean;
  readonly visibility?: "shared" | "private";
  readonly ownerUserId?: string;
}

export type LayerMode = "auto" | "manual";

export const AI_LAYER_ID = "ai-notes";
export const BASE_LAYER_ID = "base";
/** Pseudo-author of content written by an AI agent. */
export const AI_AUTHOR_ID = "via:mcp";

const PEN_KIND_KEYS = ["highlighter", "pencil", "gel", "fountain", "engineering", "neon"];

const catalogueLayer = (key: string, id: string, name: string, extra: Partial<Layer> = {}) =>
  Object.freeze<Layer>({
    id,
    name,
    autoKey: key,
    visible: true,
    locked: false,
    opacity: 1,
    ...extra,
  });

/** Bottom to top. */
export const LAYER_CATALOGUE: readonly Layer[] = Object.freeze([
  catalogueLayer("base", BASE_LAYER_ID, "PDF / 文档底图", { system: true, locked: true }),
  catalogueLayer("images", "tool:images", "图片底图"),
  catalogueLayer("highlighter", "tool:highlighter", "荧光笔"),
  catalogueLayer("pencil", "tool:pencil", "铅笔"),
  catalogueLayer("gel", "tool:gel", "签字笔"),
  catalogueLayer("fountain", "tool:fountain", "钢笔"),
  catalogueLayer("engineering", "tool:engineering", "工程辅助线"),
  catalogueLayer("neon", "tool:neon", "霓虹发光笔"),
  catalogueLayer("shape", "tool:shape", "图形 / 遮挡胶带"),
  catalogueLayer("text", "tool:text", "文本 / Markdown"),
  catalogueLayer("ai-notes", AI_LAYER_ID, "AI 笔记", { system: true, isAiLayer: true }),
]);

const CATALOGUE_POSITION = new Map(LAYER_CATALOGUE.map((layer, i) => [layer.id, i]));
const CATALOGUE_BY_ID = new Map(LAYER_CATALOGUE.map((layer) => [layer.id, layer]));
export const CATALOGUE_KEYS: readonly string[] = LAYER_CATALOGUE.map((layer) => layer.autoKey!);

/** The whole catalogue; one shared list so identity comparisons hold. */
export const DEFAULT_LAYERS: readonly Layer[] = LAYER_CATALOGUE;

export function isPenKindLayer(id: string): boolean {
  const key = CATALOGUE_BY_ID.get(id)?.autoKey;
  return key !== undefined && PEN_KIND_KEYS.includes(key);
}

export function normalizeLayerOpacity(value: unknown): number {
  return isFiniteNumber(value) ? Math.min(1, Math.max(0, value)) : 1;
}

// ---- repair of stored lists ------------------------------------------------------

const LEGACY_IDS = new Set([BASE_LAYER_ID, "main", "annotation", AI_LAYER_ID]);
const normalized = new WeakMap<object, readonly Layer[]>();

function fromLegacyList(list: readonly Record<string, unknown>[]): readonly Layer[] {
  const old = new Map(list.map((layer) => [layer.id as string, layer]));
  return LAYER_CATALOGUE.map((layer) => {
    const before = old.get(layer.id);
    if (!before || (layer.id !== BASE_LAYER_ID && layer.id !== AI_LAYER_ID)) return layer;
    return {
      ...layer,
      ...(isBoolean(before.visible) ? { visible: before.visible } : {}),
      ...(isBoolean(before.locked) ? { locked: before.locked } : {}),
      opacity: normalizeLayerOpacity(before.opacity ?? layer.opacity),
    };
  });
}

function repairList(list: readonly unknown[]): readonly Layer[] {
  const entries = list.filter(
    (layer): layer is Record<string, unknown> => isRecord(layer) && isNonEmptyString(layer.id),
  );
  if (entries.length === 0) return DEFAULT_LAYERS;
  const ids = new Set(entries.map((layer) => layer.id as string));
  if (entries.length === 4 && ids.size === 4 && [...ids].every((id) => LEGACY_IDS.has(id))) {
    return fromLegacyList(entries);
  }
  return entries.map((layer) => {
    const base = CATALOGUE_BY_ID.get(layer.id as string);
    return {
      ...base,
      ...layer,
      opacity: normalizeLayerOpacity(layer.opacity),
    } as Layer;
  });
}

/** The repaired list of a stored value; the same input always gives the same list object. */
export function normalizeLayers(list: unknown): readonly Layer[] {
  if (!Array.isArray(list) || list.length === 0) return DEFAULT_LAYERS;
  const cached = normalized.get(list);
  if (cached) return cached;
  const result = repairList(list);
  normalized.set(list, result);
  if (result !== list) normalized.set(result, result);
  return result;
}

/** The rule a backup applies to a stored layer list. */
export function isValidLayerList(list: unknown): list is Layer[] {
  return (
    Array.isArray(list) &&
    list.every(
      (layer) =>
        isRecord(layer) &&
        isNonEmptyString(layer.id) &&
        typeof layer.name === "string" &&
        isBoolean(layer.visible) &&
        isBoolean(layer.locked) &&
        optional(layer.isAiLayer, isBoolean) &&
        optional(layer.system, isBoolean) &&
        optional(layer.autoKey, (key) => typeof key === "string" && CATALOGUE_KEYS.includes(key)) &&
        optional(layer.opacity, isFiniteNumber),
    )
  );
}

// ---- where content goes ---------------------------------------------------------

export function brushLayerId(kind: string): string {
  return kind === "eraser" || kind === "ballpoint" ? "tool:gel" : `tool:${kind}`;
}

export function strokeLayerId(stroke: Pick<Stroke, "brush" | "shape" | "snappedShape">): string {
  return stroke.shape || stroke.snappedShape ? "tool:shape" : brushLayerId(stroke.brush.kind);
}

export function toolLayerId(tool: string): string | undefined {
  if (tool === "ballpoint") return "tool:gel";
  if (tool === "note") return "tool:text";
  if (tool === "clip") return "tool:images";
  const id = `tool:${tool}`;
  return CATALOGUE_BY_ID.has(id) ? id : undefined;
}

export function isLayerEditable(layer: Layer | undefined): boolean {
  return layer !== undefined && layer.visible && !layer.locked;
}

export function firstEditableLayer(
  layers: readonly Layer[],
  preferredId?: string | null,
): Layer | undefined {
  const preferred = preferredId ? layers.find((layer) => layer.id === preferredId) : undefined;
  return preferred ?? layers.find((layer) => isLayerEditable(layer) && !layer.isPdfImportLayer);
}

const hasLayer = (layers: readonly Layer[], id: string | undefined) =>
  id !== undefined && layers.some((layer) => layer.id === id);

export function resolveStrokeLayer(stroke: Stroke, layers: readonly Layer[]): string {
  if (hasLayer(layers, stroke.layerId)) return stroke.layerId;
  if (stroke.layerId === "main" || stroke.layerId === "annotation") return strokeLayerId(stroke);
  if (hasLayer(layers, "tool:gel")) return "tool:gel";
  return layers.find(isLayerEditable)?.id ?? "tool:gel";
}

export function resolveNoteLayer(note: Note, layers: readonly Layer[]): string {
  return note.layerId !== undefined && hasLayer(layers, note.layerId) ? note.layerId : "tool:text";
}

export function resolveItemLayer(
  item: CanvasImage | ClipCard | DocRefCard | PageFrame,
  layers: readonly Layer[],
): string {
  return item.layerId !== undefined && hasLayer(layers, item.layerId)
    ? item.layerId
    : "tool:images";
}

/** Puts a missing catalogue layer back in catalogue order, pens above PDF imports. */
export function insertCatalogueLayer(layers: readonly Layer[], id: string): readonly Layer[] {
  const entry = CATALOGUE_BY_ID.get(id);
  if (!entry || hasLayer(layers, id)) return layers;
  const position = CATALOGUE_POSITION.get(id)!;
  let p = layers.findIndex((layer) => (CATALOGUE_POSITION.get(layer.id) ?? -1) > position);
  if (p < 0) p = layers.length;
  let floor = 0;
  if (isPenKindLayer(id)) {
    for (let i = layers.length - 1; i >= 0; i--) {
      if (layers[i]!.isPdfImportLayer) {
        floor = i + 1;
        break;
      }
    }
  }
  const at = Math.max(floor, p);
  return [...layers.slice(0, at), { ...entry }, ...layers.slice(at)];
}

/**
 * Where a new PDF import layer goes: below the writing layer, the lowest pen
 * layer or the lowest layer already holding strokes of the canvas, whichever
 * comes first in the list; the top when there is none of them.
 */
export function pdfImportLayerIndex(
  layers: readonly Layer[],
  writingLayerId: string | undefined,
  layersWithStrokes: ReadonlySet<string>,
): number {
  const at = layers.findIndex(
    (layer) =>
      layer.id === writingLayerId || isPenKindLayer(layer.id) || layersWithStrokes.has(layer.id),
  );
  return at < 0 ? layers.length : at;
}

// ---- drawing order ----------------------------------------------------------------

export interface LayerGroup {
  readonly layerId: string;
  readonly opacity: number;
  readonly content: Required<BoardContent>;
}

interface MutableGroup {
  layerId: string;
  opacity: number;
  content: {
    strokes: Stroke[];
    images: CanvasImage[];
    notes: Note[];
    clips: ClipCard[];
    pageFrames: PageFrame[];
    docRefs: DocRefCard[];
  };
}

const groupSize = (g: MutableGroup) =>
  Object.values(g.content).reduce((n, list) => n + list.length, 0);

/** One group per drawn layer (visible, opacity above 0), bottom to top; empty ones dropped. */
export function groupContentByLayer(content: BoardContent, layers: readonly Layer[]): LayerGroup[] {
  const groups = new Map<string, MutableGroup>();
  for (const layer of layers) {
    const opacity = normalizeLayerOpacity(layer.opacity);
    if (!layer.visible || opacity <= 0 || groups.has(layer.id)) continue;
    groups.set(layer.id, {
      layerId: layer.id,
      opacity,
      content: { strokes: [], images: [], notes: [], clips: [], pageFrames: [], docRefs: [] },
    });
  }
  for (const s of content.strokes)
    groups.get(resolveStrokeLayer(s, layers))?.content.strokes.push(s);
  for (const n of content.notes) groups.get(resolveNoteLayer(n, layers))?.content.notes.push(n);
  for (const i of content.images) groups.get(resolveItemLayer(i, layers))?.content.images.push(i);
  for (const c of content.clips) groups.get(resolveItemLayer(c, layers))?.content.clips.push(c);
  for (const f of content.pageFrames) {
    groups.get(resolveItemLayer(f, layers))?.content.pageFrames.push(f);
  }
  for (const d of content.docRefs ?? [])
    groups.get(resolveItemLayer(d, layers))?.content.docRefs.push(d);
  return [...groups.values()].filter((g) => groupSize(g) > 0);
}

/** Everything visible, in layer order, as one content. */
export function visibleLayerContent(content: BoardContent, layers: readonly Layer[]): BoardContent {
  const groups = groupContentByLayer(content, layers);
  return {
    strokes: groups.flatMap((g) => g.content.strokes),
    images: groups.flatMap((g) => g.content.images),
    notes: groups.flatMap((g) => g.content.notes),
    clips: groups.flatMap((g) => g.content.clips),
    pageFrames: groups.flatMap((g) => g.content.pageFrames),
    ...(content.docRefs ? { docRefs: groups.flatMap((g) => g.content.docRefs) } : {}),
  };
}

// ---- authors ----------------------------------------------------------------------

export type StrokeTest = (stroke: Stroke) => boolean;

export function isAiStroke(stroke: Stroke, layers: readonly Layer[]): boolean {
  if (stroke.via === "mcp" || stroke.layerId.startsWith("ai-")) return true;
  const resolved = resolveStrokeLayer(stroke, layers);
  return layers.some((layer) => layer.id === resolved && layer.isAiLayer === true);
}

export function authorFilter(
  hiddenAuthorIds: readonly string[],
  layers: readonly Layer[],
): StrokeTest {
  if (hiddenAuthorIds.length === 0) return () => true;
  const hidden = new Set(hiddenAuthorIds);
  const hideAi = hidden.has(AI_AUTHOR_ID);
  return (stroke) => {
    if (stroke.authorUserId !== undefined && hidden.has(stroke.authorUserId)) return false;
    return !(hideAi && isAiStroke(stroke, layers));
  };
}

export function isStrokeSelectable(
  stroke: Stroke,
  layers: readonly Layer[],
  passesAuthors: StrokeTest,
): boolean {
  const resolved = resolveStrokeLayer(stroke, layers);
  return passesAuthors(stroke) && isLayerEditable(layers.find((layer) => layer.id === resolved));
}

// ---- deleting a layer's content -----------------------------------------------------

/**
 * The content left after deleting a layer: only items stored on that layer go.
 * Items whose layer is unknown merely resolve to a fallback layer and stay.
 */
export function contentWithoutLayer(content: BoardContent, layerId: string): BoardContent {
  const keep = <T extends { readonly layerId?: string }>(list: readonly T[]) =>
    list.some((item) => item.layerId === layerId)
      ? list.filter((item) => item.layerId !== layerId)
      : list;
  const next: BoardContent = {
    ...content,
    strokes: keep(content.strokes),
    images: keep(content.images),
    notes: keep(content.notes),
    clips: keep(content.clips),
    pageFrames: keep(content.pageFrames),
    ...(content.docRefs ? { docRefs: keep(content.docRefs) } : {}),
  };
  const same = (Object.keys(next) as (keyof BoardContent)[]).every((k) => next[k] === content[k]);
  return same ? content : next;
}
