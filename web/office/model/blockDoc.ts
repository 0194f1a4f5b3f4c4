// Block documents: a list of typed blocks and the quote cards that show
// blocks on canvases. Pure operations that return the same document when
// nothing changes, the check of a document from outside, the slash menu's
// search, code highlighting as text spans, and where a new quote card lands.
import { newId } from "../../core/ids";
import { isBoolean, isFiniteNumber, isRecord, type UnknownRecord } from "../../core/guards";

export const BLOCK_TYPES = [
  { type: "heading1", label: "一级标题", keywords: "Heading 1 h1" },
  { type: "heading2", label: "二级标题", keywords: "Heading 2 h2" },
  { type: "heading3", label: "三级标题", keywords: "Heading 3 h3" },
  { type: "paragraph", label: "正文", keywords: "Paragraph text 段落" },
  { type: "bulletList", label: "无序列表", keywords: "Bullet list" },
  { type: "orderedList", label: "有序列表", keywords: "Ordered list" },
  { type: "todo", label: "待办列表", keywords: "Todo list checkbox" },
  { type: "code", label: "代码块", keywords: "Code block" },
  { type: "math", label: "数学公式", keywords: "KaTeX math block latex" },
  { type: "table", label: "表格", keywords: "Table" },
  { type: "toggle", label: "折叠块", keywords: "Toggle collapse block" },
  { type: "callout", label: "引用块", keywords: "Callout quote block" },
  { type: "mediaRef", label: "媒体引用", keywords: "Media reference PDF video image 视频 图片" },
  { type: "canvasEmbed", label: "嵌入画布", keywords: "Canvas embed" },
] as const;

export type BlockType = (typeof BLOCK_TYPES)[number]["type"];

export const CODE_LANGUAGES = [
  { value: "typescript", label: "TypeScript" },
  { value: "javascript", label: "JavaScript" },
  { value: "python", label: "Python" },
  { value: "rust", label: "Rust" },
  { value: "text", label: "纯文本" },
] as const;

export interface Bounds {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

export interface MediaRef {
  readonly kind: "pdf" | "video" | "image";
  readonly title: string;
  readonly resourceId: string;
  readonly timestampSec?: number;
  readonly pageNumber?: number;
  readonly pageId?: number;
  readonly snapshot?: string;
  readonly bounds?: Bounds;
}

export interface CanvasEmbed {
  readonly resourceId: string;
  readonly title: string;
  readonly targetId: string;
  readonly bounds: Bounds;
  readonly snapshot?: string;
}

export interface Block {
  readonly id: string;
  readonly type: BlockType;
  readonly text: string;
  readonly checked?: boolean;
  readonly collapsed?: boolean;
  readonly details?: string;
  readonly language?: string;
  readonly rows?: readonly (readonly string[])[];
  readonly mediaRef?: MediaRef;
  readonly canvasEmbed?: CanvasEmbed;
}

export interface QuoteCard {
  readonly id: string;
  readonly blockId: string;
  readonly canvasResourceId: string;
  readonly bounds: Bounds;
  readonly targetId?: string;
}

export interface BlockDoc {
  readonly blocks: readonly Block[];
  readonly quoteCards: readonly QuoteCard[];
}

export const QUOTE_CARD_SIZE = { width: 320, height: 192 } as const;
export const QUOTE_CARD_GAP = 16;
export const DEFAULT_BLOCK_DOC_LABEL = "块文档";

const LABELS = new Map<string, string>(BLOCK_TYPES.map((t) => [t.type, t.label]));
export const blockTypeLabel = (type: string) => LABELS.get(type) ?? type;

// ---- making blocks ----------------------------------------------------------------------

export function newBlock(type: BlockType = "paragraph", text = ""): Block {
  const base = { id: newId(), type, text };
  switch (type) {
    case "todo":
      return { ...base, checked: false };
    case "toggle":
      return { ...base, collapsed: false, details: "" };
    case "code":
      return { ...base, language: "typescript" };
    case "table":
      return {
        ...base,
        rows: [
          ["", ""],
          ["", ""],
        ],
      };
    default:
      return base;
  }
}

export const newBlockDoc = (): BlockDoc => ({ blocks: [newBlock()], quoteCards: [] });

export const mediaRefBlock = (ref: MediaRef): Block => ({
  ...newBlock("mediaRef"),
  mediaRef: ref,
});
export const canvasEmbedBlock = (embed: CanvasEmbed): Block => ({
  ...newBlock("canvasEmbed"),
  canvasEmbed: embed,
});

// ---- operations -------------------------------------------------------------------------

export function insertBlockAfter(doc: BlockDoc, afterId: string | null | undefined, block: Block) {
  const at = afterId ? doc.blocks.findIndex((b) => b.id === afterId) : -1;
  const blocks = [...doc.blocks];
  blocks.splice(at < 0 ? blocks.length : at + 1, 0, block);
  return { ...doc, blocks };
}

export function updateBlock(
  doc: BlockDoc,
  id: string,
  patch: Partial<Omit<Block, "id">>,
): BlockDoc {
  const at = doc.blocks.findIndex((b) => b.id === id);
  if (at < 0) return doc;
  const old = doc.blocks[at]!;
  const next = { ...old, ...patch, id } as Block;
  if (JSON.stringify(next) === JSON.stringify(old)) return doc;
  const blocks = [...doc.blocks];
  blocks[at] = next;
  return { ...doc, blocks };
}

export function removeBlock(doc: BlockDoc, id: string): BlockDoc {
  if (!doc.blocks.some((b) => b.id === id)) return doc;
  const left = doc.blocks.filter((b) => b.id !== id);
  return {
    blocks: left.length ? left : [newBlock()],
    quoteCards: doc.quoteCards.filter((c) => c.blockId !== id),
  };
}

export function moveBlock(doc: BlockDoc, id: string, index: number): BlockDoc {
  const at = doc.blocks.findIndex((b) => b.id === id);
  if (at < 0 || at === index) return doc;
  const blocks = [...doc.blocks];
  const [block] = blocks.splice(at, 1);
  blocks.splice(Math.max(0, index), 0, block!);
  return { ...doc, blocks };
}

const blockOf = (doc: BlockDoc, id: string) => doc.blocks.find((b) => b.id === id);

export function toggleTodo(doc: BlockDoc, id: string): BlockDoc {
  const block = blockOf(doc, id);
  return block?.type === "todo" ? updateBlock(doc, id, { checked: !block.checked }) : doc;
}

export function toggleCollapsed(doc: BlockDoc, id: string): BlockDoc {
  const block = blockOf(doc, id);
  return block?.type === "toggle" ? updateBlock(doc, id, { collapsed: !block.collapsed }) : doc;
}

export function addTableRow(doc: BlockDoc, id: string): BlockDoc {
  const rows = blockOf(doc, id)?.rows;
  if (!rows?.length || !rows[0]!.length) return doc;
  return updateBlock(doc, id, { rows: [...rows, rows[0]!.map(() => "")] });
}

export function addTableColumn(doc: BlockDoc, id: string): BlockDoc {
  const rows = blockOf(doc, id)?.rows;
  if (!rows) return doc;
  return updateBlock(doc, id, { rows: rows.map((row) => [...row, ""]) });
}

export const makeQuoteCard = (
  blockId: string,
  canvasResourceId: string,
  bounds: Bounds,
  targetId?: string,
): QuoteCard => ({
  id: newId(),
  blockId,
  canvasResourceId,
  bounds,
  ...(targetId ? { targetId } : {}),
});

export function upsertQuoteCard(doc: BlockDoc, card: QuoteCard): BlockDoc {
  if (!doc.blocks.some((b) => b.id === card.blockId)) return doc;
  const at = doc.quoteCards.findIndex((c) => c.id === card.id);
  if (at >= 0 && JSON.stringify(doc.quoteCards[at]) === JSON.stringify(card)) return doc;
  const quoteCards = [...doc.quoteCards];
  if (at >= 0) quoteCards[at] = card;
  else quoteCards.push(card);
  return { ...doc, quoteCards };
}

export function removeQuoteCard(doc: BlockDoc, id: string): BlockDoc {
  if (!doc.quoteCards.some((c) => c.id === id)) return doc;
  return { ...doc, quoteCards: doc.quoteCards.filter((c) => c.id !== id) };
}

/** "▶ " and minutes:seconds, each at least two digits. */
export function timeLabel(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const pad = (n: number) => String(n).padStart(2, "0");
  return `▶ ${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
}

/** The ordinal of each ordered-list block (counting a run from 1), else null. */
export function ordinals(blocks: readonly Block[]): (number | null)[] {
  let run = 0;
  return blocks.map((b) => {
    run = b.type === "orderedList" ? run + 1 : 0;
    return run || null;
  });
}

// ---- keys -------------------------------------------------------------------------------

const LIST_TYPES = new Set<BlockType>(["bulletList", "orderedList", "todo"]);

/** Enter at a selection: an empty list item becomes a paragraph, else the block splits. */
export function enterAt(
  doc: BlockDoc,
  id: string,
  start: number,
  end: number,
): { doc: BlockDoc; focus: string } {
  const block = blockOf(doc, id);
  if (!block) return { doc, focus: id };
  if (LIST_TYPES.has(block.type) && block.text === "") {
    const { checked: _c, ...rest } = block;
    const blocks = doc.blocks.map((b) =>
      b.id === id ? { ...rest, type: "paragraph" as const } : b,
    );
    return { doc: { ...doc, blocks }, focus: id };
  }
  if (block.type === "code" || block.type === "math") {
    const next = newBlock();
    return { doc: insertBlockAfter(doc, id, next), focus: next.id };
  }
  const next = newBlock(
    LIST_TYPES.has(block.type) ? block.type : "paragraph",
    block.text.slice(end),
  );
  const kept = updateBlock(doc, id, { text: block.text.slice(0, start) });
  return { doc: insertBlockAfter(kept, id, next), focus: next.id };
}

/** Backspace in an empty block deletes it (not the last empty paragraph); focus goes to the one before. */
export function backspaceIn(doc: BlockDoc, id: string): { doc: BlockDoc; focus: string } | null {
  const at = doc.blocks.findIndex((b) => b.id === id);
  const block = doc.blocks[at];
  if (!block || block.text !== "" || (block.details ?? "") !== "") return null;
  if (doc.blocks.length === 1 && block.type === "paragraph") return null;
  const next = removeBlock(doc, id);
  return { doc: next, focus: next.blocks[Math.max(0, at - 1)]!.id };
}

/** Block types whose type name, label or keywords hold the query. */
export function matchBlockTypes(query: string) {
  const q = query.trim().toLowerCase();
  return BLOCK_TYPES.filter((t) =>
    [t.type, t.label, t.keywords].some((s) => s.toLowerCase().includes(q)),
  );
}

// ---- code highlighting ------------------------------------------------------------------

const KEYWORDS =
  "as|async|await|break|case|class|const|def|else|export|false|fn|for|from|function|if|import|in|let|match|new|null|pub|return|struct|true|use|var|while|yield";
const TOKEN = new RegExp(
  `("(?:\\\\.|[^"\\\\])*"|'(?:\\\\.|[^'\\\\])*')|((?://|#)[^\\n]*)|\\b(${KEYWORDS})\\b|\\b(\\d+(?:\\.\\d+)?)\\b`,
  "g",
);
const CLASSES = ["token-string", "token-comment", "token-keyword", "token-number"] as const;

export interface CodeSpan {
  readonly text: string;
  readonly className?: (typeof CLASSES)[number];
}

/** The code as spans of plain text and tokens, never HTML. */
export function highlightCode(code: string, language: string | undefined): CodeSpan[] {
  if (language === "text") return [{ text: code }];
  const out: CodeSpan[] = [];
  let last = 0;
  for (const m of code.matchAll(TOKEN)) {
    if (m.index > last) out.push({ text: code.slice(last, m.index) });
    const group = [1, 2, 3, 4].find((g) => m[g] !== undefined)!;
    out.push({ text: m[0], className: CLASSES[group - 1] });
    last = m.index + m[0].length;
  }
  if (last < code.length) out.push({ text: code.slice(last) });
  return out;
}

// ---- labels and placement --------------------------------------------------------------

/** A new block document's label: the title, else "块文档", else "块文档 2", "块文档 3", … */
export function blockDocLabel(taken: readonly string[], title?: string): string {
  const trimmed = title?.trim();
  if (trimmed) return trimmed;
  const used = new Set(taken);
  if (!used.has(DEFAULT_BLOCK_DOC_LABEL)) return DEFAULT_BLOCK_DOC_LABEL;
  for (let n = 2; ; n++) {
    const label = `${DEFAULT_BLOCK_DOC_LABEL} ${n}`;
    if (!used.has(label)) return label;
  }
}

const overlaps = (a: Bounds, b: Bounds) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

/** A new card centred on a point, moved below every card of the canvas it would overlap. */
export function placeQuoteCard(centre: { x: number; y: number }, cards: readonly Bounds[]): Bounds {
  let box: Bounds = {
    x: centre.x - QUOTE_CARD_SIZE.width / 2,
    y: centre.y - QUOTE_CARD_SIZE.height / 2,
    ...QUOTE_CARD_SIZE,
  };
  for (const card of [...cards].sort((a, b) => a.y - b.y)) {
    if (overlaps(box, card)) box = { ...box, y: card.y + card.height + QUOTE_CARD_GAP };
  }
  return box;
}

// ---- the check of a document from outside ---------------------------------------------

const TYPES = new Set<string>(BLOCK_TYPES.map((t) => t.type));
const isString = (v: unknown): v is string => typeof v === "string";
const opt = (v: unknown, check: (v: unknown) => boolean) => v === undefined || check(v);
const SNAPSHOT = /^data:image\/(?:png|jpeg|webp|gif);base64,[A-Za-z0-9+/=]*$/;
const isSnapshot = (v: unknown) => isString(v) && SNAPSHOT.test(v);

function isBounds(v: unknown): v is Bounds {
  return (
    isRecord(v) &&
    isFiniteNumber(v.x) &&
    isFiniteNumber(v.y) &&
    isFiniteNumber(v.width) &&
    isFiniteNumber(v.height)
  );
}

function isMediaRef(v: unknown): boolean {
  return (
    isRecord(v) &&
    (v.kind === "pdf" || v.kind === "video" || v.kind === "image") &&
    isString(v.title) &&
    isString(v.resourceId) &&
    opt(v.timestampSec, isFiniteNumber) &&
    opt(v.pageNumber, isFiniteNumber) &&
    opt(v.pageId, isFiniteNumber) &&
    opt(v.snapshot, isSnapshot) &&
    opt(v.bounds, isBounds)
  );
}

function isCanvasEmbed(v: unknown): boolean {
  return (
    isRecord(v) &&
    isString(v.resourceId) &&
    isString(v.title) &&
    isString(v.targetId) &&
    isBounds(v.bounds) &&
    opt(v.snapshot, isSnapshot)
  );
}

function isBlock(b: UnknownRecord): boolean {
  return (
    isString(b.id) &&
    b.id !== "" &&
    isString(b.type) &&
    TYPES.has(b.type) &&
    isString(b.text) &&
    opt(b.checked, isBoolean) &&
    opt(b.collapsed, isBoolean) &&
    opt(b.details, isString) &&
    opt(b.language, isString) &&
    opt(
      b.rows,
      (rows) => Array.isArray(rows) && rows.every((r) => Array.isArray(r) && r.every(isString)),
    ) &&
    opt(b.mediaRef, isMediaRef) &&
    opt(b.canvasEmbed, isCanvasEmbed)
  );
}

function isCard(c: UnknownRecord): boolean {
  return (
    isString(c.id) &&
    isString(c.blockId) &&
    isString(c.canvasResourceId) &&
    isBounds(c.bounds) &&
    opt(c.targetId, isString)
  );
}

/**
 * A block document from another device, a backup or the room, with every bad
 * block and card left out; nothing when it holds no list of blocks.
 */
export function normaliseBlockDoc(value: unknown): BlockDoc | undefined {
  if (!isRecord(value) || !Array.isArray(value.blocks)) return undefined;
  const blocks = value.blocks.filter((b) => isRecord(b) && isBlock(b)) as Block[];
  const ids = new Set(blocks.map((b) => b.id));
  const given = Array.isArray(value.quoteCards) ? value.quoteCards : [];
  const quoteCards = given.filter(
    (c) => isRecord(c) && isCard(c) && ids.has(c.blockId as string),
  ) as QuoteCard[];
  if (blocks.length === 0) return { blocks: [newBlock()], quoteCards: [] };
  if (
    blocks.length === value.blocks.length &&
    quoteCards.length === given.length &&
    Array.isArray(value.quoteCards)
  )
    return value as unknown as BlockDoc;
  return { blocks, quoteCards };
}
