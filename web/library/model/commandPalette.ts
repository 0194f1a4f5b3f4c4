// The command palette's logic: the fuzzy score, the items of one query
// (text hits, commands, documents, folders and tags) in their order, the
// excerpt of a hit and the places the query is marked in it.
import type { LibraryEntry, LibraryFilter, LibraryFolder } from "./libraryModel";
import { recentDocuments } from "./libraryModel";
import type { FtsEntry, SearchSource } from "./searchEntries";

export type PaletteGroup = "操作" | "最近打开" | "文档" | "文件夹" | "标签" | SearchSource;

export const GROUP_LABELS: Readonly<Record<PaletteGroup, string>> = {
  操作: "操作",
  最近打开: "最近打开",
  文档: "文档",
  文件夹: "文件夹",
  标签: "标签",
  "pdf-text": "PDF 正文",
  markdown: "Markdown 笔记",
  handwriting: "手写转录",
};

export type SourceFilter = "all" | SearchSource;

export const SOURCE_FILTERS: ReadonlyArray<{ value: SourceFilter; label: string }> = [
  { value: "all", label: "全部" },
  { value: "pdf-text", label: "PDF 正文" },
  { value: "markdown", label: "Markdown / LaTeX" },
  { value: "handwriting", label: "手写转录" },
];

export interface PaletteItem {
  readonly id: string;
  readonly label: string;
  readonly group: PaletteGroup;
  readonly run: () => void;
  readonly keywords?: string;
  readonly excerpt?: string;
  readonly location?: string;
  readonly entry?: FtsEntry;
  readonly doc?: LibraryEntry;
  readonly keepOpen?: boolean;
}

export interface PaletteCommand {
  readonly label: string;
  readonly keywords: string;
  readonly run: () => void;
}

export const MIN_TEXT_QUERY = 2;
const TEXT_HITS_SHOWN = 40;
const RANKED_KEPT = 60;
const UNRANKED_SHOWN = 40;
const LIST_LIMIT = 80;
const KEYWORD_PENALTY = 25;
const EXCERPT_LENGTH = 170;
const EXCERPT_LEAD = 30;
const EXCERPT_LATE_MATCH = 35;

/** The palette's form of a query: NFKC, lower case, trimmed. */
export const paletteQuery = (text: string) => text.normalize("NFKC").toLowerCase().trim();

/**
 * A substring scores 1000 − 3·position − 0.02·length; otherwise the query's
 * characters in order score by their gaps (0 at worst); −1 when they are not all there.
 */
export function fuzzyScore(text: string, q: string): number {
  const n = text.normalize("NFKC").toLowerCase();
  const at = n.indexOf(q);
  if (at >= 0) return 1000 - 3 * at - 0.02 * n.length;
  let score = 0;
  let cursor = -1;
  for (const ch of q) {
    const found = n.indexOf(ch, cursor + 1);
    if (found < 0) return -1;
    score += 12 - (found - cursor);
    if (found === cursor + 1) score += 8;
    cursor = found + ch.length - 1;
  }
  return Math.max(0, score);
}

// ---- matching in normalised text --------------------------------------------------

/** A text folded for matching (NFKC, lower case) with the way back to the original's positions. */
interface Folded {
  readonly text: string;
  /** For each folded unit, the start and end of the original piece it came from. */
  readonly from: readonly number[];
  readonly to: readonly number[];
}

// A character with its combining marks, so that composition works as on the whole text.
const PIECES = /\P{M}\p{M}*|\p{M}+/gsu;

function fold(original: string): Folded {
  let text = "";
  const from: number[] = [];
  const to: number[] = [];
  for (const match of original.matchAll(PIECES)) {
    const piece = match[0].normalize("NFKC").toLowerCase();
    const start = match.index;
    const end = start + match[0].length;
    for (let i = 0; i < piece.length; i++) {
      from.push(start);
      to.push(end);
    }
    text += piece;
  }
  return { text, from, to };
}

/** Ranges of the original text where the folded needle occurs (literal, not overlapping). */
export function findFolded(haystack: string, needle: string): Array<[number, number]> {
  const q = paletteQuery(needle);
  if (q === "") return [];
  const folded = fold(haystack);
  const out: Array<[number, number]> = [];
  for (let at = folded.text.indexOf(q); at >= 0; at = folded.text.indexOf(q, at + q.length)) {
    out.push([folded.from[at]!, folded.to[at + q.length - 1]!]);
  }
  return out;
}

const collapse = (text: string) => text.replace(/\s+/g, " ");

/** The hit's text around the first match, at most 170 characters (after an ellipsis when cut). */
export function excerptOf(entry: Pick<FtsEntry, "text" | "latex">, query: string): string {
  const trimmed = entry.text.trim();
  const text = collapse(trimmed !== "" ? trimmed : (entry.latex ?? "").trim());
  const first = findFolded(text, query)[0];
  if (first && first[0] > EXCERPT_LATE_MATCH) {
    const start = first[0] - EXCERPT_LEAD;
    return `…${text.slice(start, start + EXCERPT_LENGTH)}`;
  }
  return text.slice(0, EXCERPT_LENGTH);
}

export interface MarkedPiece {
  readonly text: string;
  readonly marked: boolean;
}

/** The excerpt cut into plain and marked pieces at every occurrence of the query. */
export function markQuery(excerpt: string, query: string): MarkedPiece[] {
  const pieces: MarkedPiece[] = [];
  let last = 0;
  for (const [start, end] of findFolded(excerpt, collapse(query.trim()))) {
    if (start > last) pieces.push({ text: excerpt.slice(last, start), marked: false });
    pieces.push({ text: excerpt.slice(start, end), marked: true });
    last = end;
  }
  if (last < excerpt.length) pieces.push({ text: excerpt.slice(last), marked: false });
  return pieces;
}

// ---- where a hit lies --------------------------------------------------------------

const CANVAS_TARGET = /^(pdf-scratch-doc|board|workspace-canvas):/;

/** "P.3", "随页笔记 · P.2", the canvas's label, or "全局画布". */
export function hitLocation(
  targetId: string,
  canvasLabel: (targetId: string) => string | undefined,
): string {
  if (CANVAS_TARGET.test(targetId)) return canvasLabel(targetId) ?? "全局画布";
  const n = targetId.slice(targetId.lastIndexOf(":") + 1);
  if (targetId.startsWith("pdf-scratch-page:")) return `随页笔记 · P.${n}`;
  return /^\d+$/.test(n) ? `P.${n}` : "";
}

// ---- the list ---------------------------------------------------------------------

/** Not trashed, and top-level or the child of a live top-level workspace. */
export function liveDocuments<T extends LibraryEntry>(documents: readonly T[]): T[] {
  const liveTop = new Set(
    documents.filter((d) => d.trashedAt == null && !d.parentWorkspaceId).map((d) => d.id),
  );
  return documents.filter(
    (d) => d.trashedAt == null && (!d.parentWorkspaceId || liveTop.has(d.parentWorkspaceId)),
  );
}

export interface BlockDocResource {
  readonly id: string;
  readonly label: string;
}

export interface PaletteInput {
  readonly query: string;
  readonly sourceFilter: SourceFilter;
  readonly referenceMode: boolean;
  /** The last full-text result; its hits are shown only while it belongs to this query. */
  readonly result: { readonly query: string; readonly entries: readonly FtsEntry[] } | null;
  readonly live: readonly LibraryEntry[];
  readonly folders: readonly LibraryFolder[];
  readonly recentIds: readonly string[];
  readonly commands: readonly PaletteCommand[];
  readonly blockDocs: readonly BlockDocResource[];
  readonly canInsertDocRef: boolean;
  readonly canvasLabel: (targetId: string) => string | undefined;
}

export interface PaletteHandlers {
  readonly jump: (entry: FtsEntry) => void;
  readonly open: (doc: LibraryEntry) => void;
  readonly insertDocRef: (docId: string) => void;
  readonly startReferenceMode: () => void;
  readonly filter: (filter: LibraryFilter) => void;
  readonly openBlockDoc: (resourceId: string) => void;
}

function textHits(input: PaletteInput, q: string, handlers: PaletteHandlers): PaletteItem[] {
  const { result } = input;
  if (input.referenceMode || q === "" || !result || result.query !== input.query) return [];
  const byId = new Map(input.live.map((d) => [d.id, d]));
  const hits: PaletteItem[] = [];
  for (const entry of result.entries) {
    const doc = byId.get(entry.docId);
    if (!doc) continue;
    if (input.sourceFilter !== "all" && input.sourceFilter !== entry.source) continue;
    hits.push({
      id: entry.id,
      label: doc.title,
      group: entry.source,
      location: hitLocation(entry.targetId, input.canvasLabel),
      excerpt: excerptOf(entry, q),
      entry,
      doc,
      run: () => handlers.jump(entry),
    });
  }
  return hits;
}

function candidates(input: PaletteInput, handlers: PaletteHandlers): PaletteItem[] {
  const documentItems: PaletteItem[] = input.live.map((doc) => ({
    id: doc.id,
    label: doc.title,
    group: "文档",
    keywords: [doc.kind, ...(doc.tags ?? [])].join(" "),
    doc,
    run: () => (input.referenceMode ? handlers.insertDocRef(doc.id) : handlers.open(doc)),
  }));
  if (input.referenceMode) return documentItems;
  const tags: string[] = [];
  for (const doc of input.live)
    for (const tag of doc.tags ?? []) if (!tags.includes(tag)) tags.push(tag);
  return [
    ...input.commands.map((c): PaletteItem => ({
      id: `action:${c.label}`,
      label: c.label,
      group: "操作",
      keywords: c.keywords,
      run: c.run,
    })),
    ...input.blockDocs.map((r): PaletteItem => ({
      id: `blockdoc:${r.id}`,
      label: `打开块文档 · ${r.label}`,
      group: "操作",
      keywords: `blockdoc ${r.label}`,
      run: () => handlers.openBlockDoc(r.id),
    })),
    ...(input.canInsertDocRef && input.live.length > 0
      ? [
          {
            id: "action:doc-ref",
            label: "插入文档引用卡",
            group: "操作",
            keywords: "docRef reference insert card 添加到画布",
            keepOpen: true,
            run: handlers.startReferenceMode,
          } satisfies PaletteItem,
        ]
      : []),
    ...recentDocuments(input.live, input.recentIds).map((doc): PaletteItem => ({
      id: `recent:${doc.id}`,
      label: doc.title,
      group: "最近打开",
      doc,
      run: () => handlers.open(doc),
    })),
    ...documentItems,
    ...input.folders.map((f): PaletteItem => ({
      id: f.id,
      label: f.name,
      group: "文件夹",
      run: () => handlers.filter({ kind: "folder", value: f.id }),
    })),
    ...tags.map((tag): PaletteItem => ({
      id: `tag:${tag}`,
      label: `#${tag}`,
      group: "标签",
      run: () => handlers.filter({ kind: "tag", value: tag }),
    })),
  ];
}

/** The palette's list for one state: text hits first, then the ranked rest; at most 80. */
export function paletteItems(input: PaletteInput, handlers: PaletteHandlers): PaletteItem[] {
  const q = paletteQuery(input.query);
  const hits = textHits(input, q, handlers);
  if (input.sourceFilter !== "all") return hits.slice(0, LIST_LIMIT);
  const all = candidates(input, handlers);
  let rest: PaletteItem[];
  if (q !== "") {
    rest = all
      .map((item) => ({
        item,
        score: Math.max(
          fuzzyScore(item.label, q),
          item.keywords !== undefined ? fuzzyScore(item.keywords, q) - KEYWORD_PENALTY : -1,
        ),
      }))
      .filter((s) => s.score >= 0)
      .sort((a, b) => b.score - a.score)
      .slice(0, RANKED_KEPT)
      .map((s) => s.item);
  } else {
    rest = (input.referenceMode ? all : all.filter((item) => item.group !== "文档")).slice(
      0,
      UNRANKED_SHOWN,
    );
  }
  return [...hits.slice(0, TEXT_HITS_SHOWN), ...rest].slice(0, LIST_LIMIT);
}
