// The block editor: one row per block with its insert button, body, canvas
// card buttons and tools, the slash menu, and the keys of a block's text
// field. Without `onChange` it reads only. Every change goes out as a whole
// new document; the affected block takes the focus on the next layout.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import {
  addTableColumn,
  addTableRow,
  backspaceIn,
  blockTypeLabel,
  canvasEmbedBlock,
  CODE_LANGUAGES,
  enterAt,
  insertBlockAfter,
  matchBlockTypes,
  moveBlock,
  newBlock,
  ordinals,
  removeBlock,
  toggleCollapsed,
  toggleTodo,
  updateBlock,
  type Block,
  type BlockDoc,
  type BlockType,
  type CanvasEmbed,
  type MediaRef,
  type QuoteCard,
} from "../model/blockDoc";
import { BlockDocumentReader, BlockView, CodeText, MathText } from "./BlockViews";
import "./blockDoc.css";

export interface MediaSource {
  readonly id: string;
  readonly kind: string;
  readonly label: string;
}

export interface BlockDocumentEditorProps {
  readonly data: BlockDoc;
  readonly title: string;
  readonly readOnly?: boolean;
  readonly viewportKey?: string;
  readonly focusBlockId?: string;
  readonly focusToken?: number;
  readonly onChange?: (doc: BlockDoc) => void;
  readonly onSendToCanvas?: (block: Block) => void;
  readonly onJumpToCard?: (card: QuoteCard) => void;
  readonly captureCanvas?: () => CanvasEmbed | null | undefined;
  readonly renderCanvasPreview?: (embed: CanvasEmbed) => ReactNode;
  readonly onJumpToCanvas?: (embed: CanvasEmbed) => void;
  readonly mediaSources?: readonly MediaSource[];
  readonly captureMedia?: (sourceId: string, at: number | undefined) => Promise<MediaRef>;
  readonly onJumpToMedia?: (ref: MediaRef) => void;
}

const SCROLL_KEY = "velto:block-scroll:";
const MENU_GAP = 4;
const MENU_SPARE = 12;
const MENU_INSET = 8;

function SlashMenu(props: {
  anchor: DOMRect;
  onChoose: (type: BlockType) => void;
  onClose: () => void;
}) {
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const menu = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const matches = matchBlockTypes(query);
  const { anchor, onClose } = props;
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const h = el.offsetHeight;
    const w = el.offsetWidth;
    const below = anchor.bottom + MENU_GAP;
    const top =
      below + h + MENU_SPARE <= window.innerHeight ? below : Math.max(0, anchor.top - MENU_GAP - h);
    const left = Math.min(Math.max(MENU_INSET, anchor.left), window.innerWidth - MENU_INSET - w);
    setPlace({ left, top });
  }, [anchor]);
  // Focus waits until the menu is placed: a hidden field takes none.
  const placed = place !== null;
  useEffect(() => {
    if (placed) field.current?.focus();
  }, [placed]);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (!menu.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener("pointerdown", down, true);
    return () => window.removeEventListener("pointerdown", down, true);
  }, [onClose]);
  return (
    <div
      ref={menu}
      className="block-slash-menu"
      style={{
        position: "fixed",
        left: place?.left ?? 0,
        top: place?.top ?? 0,
        visibility: place ? "visible" : "hidden",
      }}
    >
      <input
        ref={field}
        role="combobox"
        aria-expanded="true"
        aria-controls="block-slash-list"
        aria-label="搜索块类型…"
        placeholder="搜索块类型…"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setHighlight(0);
        }}
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing) return;
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            const n = matches.length;
            if (n) setHighlight((h) => (h + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
          } else if (e.key === "Enter") {
            e.preventDefault();
            const chosen = matches[highlight];
            if (chosen) props.onChoose(chosen.type);
          } else if (e.key === "Escape" || e.key === "Tab") {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <ul id="block-slash-list" role="listbox" aria-label="块类型">
        {matches.map((t, i) => (
          <li
            key={t.type}
            role="option"
            aria-selected={i === highlight}
            onPointerDown={(e) => e.preventDefault()}
            onClick={() => props.onChoose(t.type)}
          >
            {t.label}
          </li>
        ))}
      </ul>
      {matches.length === 0 ? <p className="block-muted">未找到匹配的块类型</p> : null}
    </div>
  );
}

function MediaPicker(props: {
  sources: readonly MediaSource[] | undefined;
  capture: BlockDocumentEditorProps["captureMedia"];
  onCaptured: (ref: MediaRef) => void;
}) {
  const { sources, capture } = props;
  const [chosen, setChosen] = useState(sources?.[0]?.id ?? "");
  const [at, setAt] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  if (!sources?.length || !capture) {
    return <p className="block-muted">请先在工作区添加 PDF、视频或图片</p>;
  }
  const source = sources.find((s) => s.id === chosen) ?? sources[0]!;
  return (
    <div className="block-media-picker">
      <select aria-label="媒体来源" value={source.id} onChange={(e) => setChosen(e.target.value)}>
        {sources.map((s) => (
          <option key={s.id} value={s.id}>
            {s.label}
          </option>
        ))}
      </select>
      {source.kind === "pdf" ? (
        <input
          type="number"
          aria-label="页码"
          placeholder="当前页"
          min={1}
          step={1}
          value={at}
          onChange={(e) => setAt(e.target.value)}
        />
      ) : source.kind === "video" ? (
        <input
          type="number"
          aria-label="时间（秒）"
          placeholder="当前时间（秒）"
          min={0}
          step="any"
          value={at}
          onChange={(e) => setAt(e.target.value)}
        />
      ) : null}
      <button
        type="button"
        disabled={busy}
        onClick={() => {
          setBusy(true);
          setError("");
          capture(source.id, at === "" ? undefined : Number(at))
            .then(props.onCaptured, (e: unknown) =>
              setError(e instanceof Error && e.message ? e.message : "无法截取媒体，请重试"),
            )
            .finally(() => setBusy(false));
        }}
      >
        {busy ? "截取中…" : "插入引用"}
      </button>
      {error ? <p role="alert">{error}</p> : null}
    </div>
  );
}

export function BlockDocumentEditor(props: BlockDocumentEditorProps) {
  const { data, onChange } = props;
  const readOnly = props.readOnly || !onChange;
  const rows = useRef(new Map<string, HTMLDivElement>());
  const scroller = useRef<HTMLDivElement>(null);
  const [focusId, setFocusId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ blockId: string; anchor: DOMRect } | null>(null);
  const [opsOpen, setOpsOpen] = useState<string | null>(null);
  const [jumped, setJumped] = useState<{ id: string; token: number } | null>(null);

  const change = (next: BlockDoc, focus?: string) => {
    if (next === data) return;
    onChange?.(next);
    if (focus) setFocusId(focus);
  };

  // The affected block takes the focus after the change is laid out.
  useLayoutEffect(() => {
    if (!focusId) return;
    const row = rows.current.get(focusId);
    if (!row) return;
    setFocusId(null);
    const field = row.querySelector<HTMLElement>("textarea, input:not([type=checkbox]), select");
    (field ?? row).focus();
    row.scrollIntoView?.({ block: "nearest" });
  }, [focusId, data]);

  // A focus request from outside: centre the block and replay its highlight.
  useEffect(() => {
    const id = props.focusBlockId;
    if (!id || props.focusToken === undefined) return;
    const row = rows.current.get(id);
    if (!row) return;
    row.scrollIntoView?.({ block: "center" });
    row.querySelector<HTMLElement>("textarea, input:not([type=checkbox]), select")?.focus();
    setJumped({ id, token: props.focusToken });
  }, [props.focusBlockId, props.focusToken]);

  // The scroll position per viewport key.
  const key = props.viewportKey;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || !key) return;
    const saved = Number(localStorage.getItem(SCROLL_KEY + key));
    el.scrollTop = Number.isFinite(saved) && saved > 0 ? saved : 0;
    const save = () => {
      try {
        localStorage.setItem(SCROLL_KEY + key, String(el.scrollTop));
      } catch {
        // storage full: the place is not kept
      }
    };
    window.addEventListener("pagehide", save);
    return () => {
      window.removeEventListener("pagehide", save);
      save();
    };
  }, [key]);

  if (readOnly) {
    return (
      <div ref={scroller} className="block-editor-scroll">
        <BlockDocumentReader
          title={props.title}
          data={data}
          {...(props.onJumpToMedia ? { onJumpToMedia: props.onJumpToMedia } : {})}
          {...(props.onJumpToCanvas ? { onJumpToCanvas: props.onJumpToCanvas } : {})}
          {...(props.renderCanvasPreview ? { renderCanvasPreview: props.renderCanvasPreview } : {})}
        />
      </div>
    );
  }

  const choose = (blockId: string, type: BlockType) => {
    setMenu(null);
    let block: Block = newBlock(type);
    if (type === "canvasEmbed") {
      const embed = props.captureCanvas?.();
      if (embed) block = canvasEmbedBlock(embed);
    }
    const at = data.blocks.find((b) => b.id === blockId);
    if (at && at.type === "paragraph" && at.text === "") {
      const blocks = data.blocks.map((b) => (b.id === blockId ? { ...block, id: blockId } : b));
      change({ ...data, blocks }, blockId);
    } else {
      change(insertBlockAfter(data, blockId, block), block.id);
    }
  };

  const numbers = ordinals(data.blocks);
  const jumps = {
    ...(props.onJumpToMedia ? { onJumpToMedia: props.onJumpToMedia } : {}),
    ...(props.onJumpToCanvas ? { onJumpToCanvas: props.onJumpToCanvas } : {}),
    ...(props.renderCanvasPreview ? { renderCanvasPreview: props.renderCanvasPreview } : {}),
  };

  const body = (block: Block, index: number) => {
    const set = (patch: Partial<Block>) => change(updateBlock(data, block.id, patch));
    const label = blockTypeLabel(block.type);
    const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
      if (e.nativeEvent.isComposing) return;
      const field = e.currentTarget;
      const typed = block.type !== "code" && block.type !== "math";
      if (e.key === "/" && typed && field.selectionStart === 0 && field.selectionEnd === 0) {
        e.preventDefault();
        setMenu({ blockId: block.id, anchor: field.getBoundingClientRect() });
      } else if (e.key === "Backspace" && field.value === "") {
        const result = backspaceIn(data, block.id);
        if (!result) return;
        e.preventDefault();
        change(result.doc, result.focus);
      } else if (e.key === "Enter" && !e.shiftKey && (typed || e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        const result = enterAt(data, block.id, field.selectionStart, field.selectionEnd);
        change(result.doc, result.focus);
      }
    };
    if (block.type === "mediaRef") {
      return block.mediaRef ? (
        <BlockView block={block} jumps={jumps} />
      ) : (
        <MediaPicker
          sources={props.mediaSources}
          capture={props.captureMedia}
          onCaptured={(ref) => {
            const still = data.blocks.find((b) => b.id === block.id);
            if (still?.type === "mediaRef") set({ mediaRef: ref });
          }}
        />
      );
    }
    if (block.type === "canvasEmbed") {
      return block.canvasEmbed ? (
        <BlockView block={block} jumps={jumps} />
      ) : (
        <button
          type="button"
          onClick={() => {
            const embed = props.captureCanvas?.();
            if (embed) set({ canvasEmbed: embed });
          }}
        >
          请打开画布后点此嵌入当前视野
        </button>
      );
    }
    if (block.type === "table") {
      return (
        <div className="block-table-edit">
          <table>
            <tbody>
              {(block.rows ?? []).map((row, r) => (
                <tr key={r}>
                  {row.map((cell, c) => (
                    <td key={c}>
                      <input
                        aria-label={`第 ${r + 1} 行第 ${c + 1} 列`}
                        value={cell}
                        onChange={(e) =>
                          set({
                            rows: (block.rows ?? []).map((cells, i) =>
                              i === r ? cells.map((v, j) => (j === c ? e.target.value : v)) : cells,
                            ),
                          })
                        }
                      />
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          <button type="button" onClick={() => change(addTableRow(data, block.id))}>
            + 行
          </button>
          <button type="button" onClick={() => change(addTableColumn(data, block.id))}>
            + 列
          </button>
        </div>
      );
    }
    const plain = block.type === "code" || block.type === "math";
    return (
      <div className={`block-body block-body-${block.type}`}>
        {block.type === "todo" ? (
          <input
            type="checkbox"
            aria-label="标记完成"
            checked={block.checked === true}
            onChange={() => change(toggleTodo(data, block.id))}
          />
        ) : block.type === "bulletList" ? (
          <span className="block-marker">•</span>
        ) : block.type === "orderedList" ? (
          <span className="block-marker">{`${numbers[index] ?? 1}.`}</span>
        ) : block.type === "toggle" ? (
          <button
            type="button"
            aria-label="展开或折叠"
            aria-expanded={!block.collapsed}
            onClick={() => change(toggleCollapsed(data, block.id))}
          >
            {block.collapsed ? "▸" : "▾"}
          </button>
        ) : null}
        {block.type === "code" ? (
          <select
            aria-label="代码语言"
            value={block.language ?? "typescript"}
            onChange={(e) => set({ language: e.target.value })}
          >
            {CODE_LANGUAGES.map((l) => (
              <option key={l.value} value={l.value}>
                {l.label}
              </option>
            ))}
          </select>
        ) : null}
        <textarea
          rows={Math.max(1, block.text.split("\n").length)}
          aria-label={label}
          placeholder={block.type === "paragraph" ? "输入 / 选择块类型" : label}
          spellCheck={plain ? false : undefined}
          value={block.text}
          onChange={(e) => set({ text: e.target.value })}
          onKeyDown={onKeyDown}
        />
        {block.type === "code" && block.text ? (
          <CodeText code={block.text} language={block.language} />
        ) : null}
        {block.type === "math" && block.text.trim() ? <MathText formula={block.text} /> : null}
        {block.type === "toggle" && !block.collapsed ? (
          <textarea
            rows={1}
            aria-label="折叠内容"
            placeholder="折叠内容"
            value={block.details ?? ""}
            onChange={(e) => set({ details: e.target.value })}
          />
        ) : null}
      </div>
    );
  };

  return (
    <div ref={scroller} className="block-editor-scroll">
      <article className="block-document">
        <h1 className="block-document-title">{props.title}</h1>
        {data.blocks.map((block, index) => {
          const cards = data.quoteCards.filter((c) => c.blockId === block.id);
          return (
            <div
              key={block.id}
              ref={(el) => {
                if (el) rows.current.set(block.id, el);
                else rows.current.delete(block.id);
              }}
              tabIndex={-1}
              className={`block-row${jumped?.id === block.id ? " animate-jump-highlight" : ""}`}
              data-block-id={block.id}
              data-block-type={block.type}
              onAnimationEnd={() => setJumped(null)}
            >
              <button
                type="button"
                className="block-insert"
                aria-label="插入块"
                title="插入块 (/)"
                onClick={(e) =>
                  setMenu({ blockId: block.id, anchor: e.currentTarget.getBoundingClientRect() })
                }
              >
                +
              </button>
              {body(block, index)}
              {cards.map((card, i) => (
                <button
                  key={card.id}
                  type="button"
                  className="block-card-jump"
                  onClick={() => props.onJumpToCard?.(card)}
                >
                  {cards.length > 1 ? `画布卡片 ${i + 1}` : "画布卡片"}
                </button>
              ))}
              <span className="block-tools">
                {props.onSendToCanvas ? (
                  <button
                    type="button"
                    title="发送到画布为实时卡片"
                    aria-label="发送到画布为实时卡片"
                    onClick={() => props.onSendToCanvas?.(block)}
                  >
                    ⇱
                  </button>
                ) : null}
                <button
                  type="button"
                  aria-label="块操作"
                  aria-expanded={opsOpen === block.id}
                  onClick={() => setOpsOpen(opsOpen === block.id ? null : block.id)}
                >
                  ⋯
                </button>
                {opsOpen === block.id ? (
                  <span className="block-ops" role="menu">
                    <button
                      type="button"
                      role="menuitem"
                      disabled={index === 0}
                      onClick={() => {
                        setOpsOpen(null);
                        change(moveBlock(data, block.id, index - 1), block.id);
                      }}
                    >
                      上移
                    </button>
                    <button
                      type="button"
                      role="menuitem"
                      disabled={index === data.blocks.length - 1}
                      onClick={() => {
                        setOpsOpen(null);
                        change(moveBlock(data, block.id, index + 1), block.id);
                      }}
                    >
                      下移
                    </button>
                    <button
                      type="button"
                      role="menuitem"
                      onClick={() => {
                        setOpsOpen(null);
                        const next = removeBlock(data, block.id);
                        change(next, next.blocks[Math.max(0, index - 1)]?.id);
                      }}
                    >
                      删除块
                    </button>
                  </span>
                ) : null}
              </span>
            </div>
          );
        })}
        <button
          type="button"
          className="block-add"
          onClick={() => {
            const block = newBlock();
            change(insertBlockAfter(data, null, block), block.id);
          }}
        >
          添加段落
        </button>
      </article>
      {menu ? (
        <SlashMenu
          anchor={menu.anchor}
          onChoose={(type) => choose(menu.blockId, type)}
          onClose={() => {
            const id = menu.blockId;
            setMenu(null);
            setFocusId(id);
          }}
        />
      ) : null}
    </div>
  );
}
