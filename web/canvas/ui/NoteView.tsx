// One note on the canvas: its rendered Markdown, and while edited a growing
// text area with the style toolbar above it and a live preview beside it.
import { useLayoutEffect, useRef, useState } from "react";
import type { Note } from "../../core/boardContent";
import type { Paper } from "../../core/paper";
import {
  alignNoteMove,
  boxTransform,
  finishNoteEdit,
  lineSpacingLabel,
  nextLineHeight,
  noteMetrics,
  stepFontSize,
} from "../model/objectLayer";
import { startObjectDrag } from "../model/objectDrag";
import { NoteContent } from "./NoteContent";

export const NOTE_COLOURS: readonly { value: string | undefined; label: string }[] = [
  { value: "#5A4FD8", label: "鸢尾紫" },
  { value: "#C93B3B", label: "朱砂红" },
  { value: "#2F6F4E", label: "松柏绿" },
  { value: "#64748B", label: "石板灰" },
  { value: undefined, label: "默认墨色" },
];

const PREVIEW_WIDTH = 320;
const PREVIEW_FONT_SIZE = 14;

export interface NoteViewProps {
  readonly note: Note;
  readonly paper: Pick<Paper, "pattern" | "spacing"> | undefined;
  readonly zoom: number;
  readonly opacity: number;
  readonly selected: boolean;
  readonly interactive: boolean;
  readonly readOnly: boolean;
  readonly editing: boolean;
  readonly mathNotes: boolean;
  readonly onEdit: (id: string) => void;
  readonly onFinished: (id: string) => void;
  readonly onUpdate: (id: string, patch: Readonly<Record<string, unknown>>) => void;
  readonly onDelete: (id: string) => void;
}

/** Buttons of the toolbar keep the focus in the text area. */
const keepFocus = (e: React.MouseEvent | React.PointerEvent) => {
  e.preventDefault();
  e.stopPropagation();
};

export function NoteView(props: NoteViewProps) {
  const { note, zoom, interactive, readOnly } = props;
  const [ownDraft, setDraft] = useState<string | undefined>(undefined);
  // Opened by the canvas: the stored text is the draft until it is typed over.
  const draft = ownDraft ?? (props.editing && !readOnly ? note.content : undefined);
  const [preview, setPreview] = useState<Record<string, number> | undefined>(undefined);
  const [sidePreview, setSidePreview] = useState(true);
  const [below, setBelow] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const rendered = useRef<HTMLDivElement>(null);
  const sideRef = useRef<HTMLDivElement>(null);
  const editing = draft !== undefined;
  const shown = { ...note, ...preview } as Note;
  const metrics = noteMetrics(shown, props.paper);
  const isMath = note.layerId === "ai-notes";

  useLayoutEffect(() => {
    if (!editing || !area.current) return;
    const el = area.current;
    if (root.current?.ownerDocument.activeElement !== el) {
      el.focus({ preventScroll: true });
      el.setSelectionRange(el.value.length, el.value.length);
    }
    el.style.height = "auto";
    el.style.height = `${Math.max(28, el.scrollHeight)}px`;
  }, [editing, draft, metrics.fontSize, metrics.lineHeight, shown.width]);

  const finish = () => {
    if (draft === undefined) return;
    const text = draft;
    setDraft(undefined);
    props.onFinished(note.id);
    if (readOnly) return;
    const outcome = finishNoteEdit({
      note,
      text,
      editorScrollHeight: area.current?.scrollHeight ?? note.height,
      renderedHeight: rendered.current?.offsetHeight ?? note.height,
    });
    if (outcome.kind === "delete") props.onDelete(note.id);
    else if (outcome.kind === "update") props.onUpdate(note.id, outcome.patch);
  };

  // The side preview flips below the note when its right edge would leave the view.
  useLayoutEffect(() => {
    const side = sideRef.current;
    const el = root.current;
    if (!side || !el) return;
    const place = () => {
      const r = el.getBoundingClientRect();
      const win = el.ownerDocument.defaultView ?? window;
      const canvas = el.closest(".vel-canvas")?.getBoundingClientRect();
      const pdf = el.closest(".pdf-viewport")?.getBoundingClientRect();
      const limit = Math.min(win.innerWidth, canvas?.right ?? Infinity, pdf?.right ?? Infinity);
      setBelow(r.right + 12 + PREVIEW_WIDTH > limit);
    };
    place();
    const win = el.ownerDocument.defaultView ?? window;
    win.addEventListener("resize", place);
    win.addEventListener("scroll", place, true);
    return () => {
      win.removeEventListener("resize", place);
      win.removeEventListener("scroll", place, true);
    };
  });

  const drag = (e: React.PointerEvent, mode: "move" | "resize-x") =>
    startObjectDrag(e.nativeEvent, e.currentTarget, {
      item: note,
      mode,
      zoom,
      ...(mode === "move"
        ? { adjust: (p: Record<string, number>) => alignNoteMove(p, metrics) }
        : {}),
      onPreview: setPreview,
      onCommit: (patch) => props.onUpdate(note.id, patch),
    });

  const onContentPointerDown = (e: React.PointerEvent) => {
    if (!interactive && !editing) return;
    e.stopPropagation();
    if (e.altKey && !readOnly) drag(e, "move");
  };
  const onContentClick = (e: React.MouseEvent) => {
    if (!interactive || editing || readOnly) return;
    const target = e.target as Element;
    if (target.closest("a, input")) return;
    const selection = root.current?.ownerDocument.getSelection();
    if (selection && !selection.isCollapsed) return;
    e.stopPropagation();
    setDraft(note.content);
    props.onEdit(note.id);
  };

  const patchStyle = (patch: Readonly<Record<string, unknown>>) => {
    if (!readOnly) props.onUpdate(note.id, patch);
  };
  const cycleLineHeight = () => {
    const next = nextLineHeight(note.lineHeight);
    if (next !== undefined) return patchStyle({ lineHeight: next });
    // Back to the paper's lines: the top lands on a line again.
    const realigned = noteMetrics({ ...note, lineHeight: undefined }, props.paper);
    patchStyle({
      lineHeight: undefined,
      ...(realigned.aligned ? alignNoteMove({ y: note.y }, realigned) : {}),
    });
  };

  const classes = [
    "vel-object",
    "vel-note",
    metrics.aligned ? "is-paper-aligned" : "",
    editing ? "is-editing" : "",
  ].filter(Boolean);
  const colour = note.color ?? "var(--vel-note-default-vel)";
  return (
    <div
      ref={root}
      className={classes.join(" ")}
      data-note-id={note.id}
      data-selected={props.selected || undefined}
      data-interactive={interactive || editing || undefined}
      style={{
        width: shown.width,
        minHeight: shown.height,
        transform: boxTransform(shown),
        opacity: props.opacity,
        color: colour,
        lineHeight: metrics.lineHeight,
        fontSize: metrics.fontSize,
        pointerEvents: interactive || editing ? "auto" : "none",
        ...(metrics.aligned
          ? {
              ["--paper-spacing" as string]: `${metrics.spacing}px`,
              ["--paper-line-step" as string]: `${metrics.lineStep}px`,
            }
          : {}),
      }}
      onBlur={(e) => {
        if (!editing) return;
        const next = e.relatedTarget as Node | null;
        if (next && root.current?.contains(next)) return;
        finish();
      }}
      onDoubleClick={(e) => (interactive || editing) && e.stopPropagation()}
    >
      {editing ? (
        <>
          <div
            className="vel-note-toolbar"
            role="toolbar"
            aria-label="文字样式"
            style={{ transform: `translateY(calc(-100% - ${6 / zoom}px)) scale(${1 / zoom})` }}
            onPointerDown={(e) => e.stopPropagation()}
          >
            <button
              type="button"
              className="vel-note-drag"
              title="拖动位置"
              aria-label="拖动文字"
              onMouseDown={keepFocus}
              onPointerDown={(e) => drag(e, "move")}
            >
              ⠿
            </button>
            <button
              type="button"
              title="缩小字号"
              aria-label="缩小字号"
              onMouseDown={keepFocus}
              onClick={() => patchStyle({ fontSize: stepFontSize(note.fontSize, -2) })}
            >
              A−
            </button>
            <span className="vel-note-font-size">{metrics.fontSize}</span>
            <button
              type="button"
              title="增大字号"
              aria-label="增大字号"
              onMouseDown={keepFocus}
              onClick={() => patchStyle({ fontSize: stepFontSize(note.fontSize, 2) })}
            >
              A+
            </button>
            <button
              type="button"
              title={metrics.aligned ? "贴线（跟随纸面行距）· 点击切换自定义行距" : "切换行距"}
              onMouseDown={keepFocus}
              onClick={cycleLineHeight}
            >
              {lineSpacingLabel(note, metrics)}
            </button>
            <span role="group" aria-label="文字颜色" className="vel-note-colours">
              {NOTE_COLOURS.map((c) => (
                <button
                  key={c.label}
                  type="button"
                  title={c.label}
                  aria-label={c.label}
                  aria-pressed={note.color === c.value}
                  className="vel-note-colour"
                  style={{ background: c.value ?? "var(--vel-note-default-vel)" }}
                  onMouseDown={keepFocus}
                  onClick={() => patchStyle({ color: c.value })}
                />
              ))}
            </span>
            <button
              type="button"
              onMouseDown={keepFocus}
              onClick={() => setSidePreview((on) => !on)}
            >
              {sidePreview ? "隐藏侧边实时预览" : "显示侧边实时预览"}
            </button>
            <button type="button" onMouseDown={keepFocus} onClick={finish}>
              完成编辑
            </button>
            {!readOnly ? (
              <button
                type="button"
                onMouseDown={keepFocus}
                onClick={() => {
                  setDraft(undefined);
                  props.onFinished(note.id);
                  props.onDelete(note.id);
                }}
              >
                删除文字
              </button>
            ) : null}
          </div>
          <textarea
            ref={area}
            className="vel-note-editor"
            aria-label={isMath ? "Math Notes 笔记" : "Markdown 笔记"}
            placeholder={isMath ? "2 + 3 * 4 =" : "输入文字、Markdown 或 $LaTeX$..."}
            value={draft}
            readOnly={readOnly}
            style={{ minHeight: 28, lineHeight: metrics.lineHeight }}
            onChange={(e) => setDraft(e.target.value)}
            onPointerDown={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.nativeEvent.isComposing) return;
              if (e.key === "Escape" || (e.key === "Enter" && (e.ctrlKey || e.metaKey))) {
                e.preventDefault();
                finish();
              }
            }}
          />
          <div
            className="vel-note-width-handle"
            title="拖动调节宽度"
            aria-label="调节文字宽度"
            role="separator"
            onPointerDown={(e) => drag(e, "resize-x")}
          />
          {sidePreview && draft.trim() !== "" ? (
            <div
              ref={sideRef}
              className={`vel-note-side-preview${below ? " is-below" : ""}`}
              aria-label="实时公式与 Markdown 预览"
              style={{
                width: PREVIEW_WIDTH,
                transform: below
                  ? `translate(0, calc(${shown.height}px + ${8 / zoom}px)) scale(${1 / zoom})`
                  : `translate(calc(${shown.width}px + ${12 / zoom}px), 0) scale(${1 / zoom})`,
              }}
            >
              <NoteContent
                text={draft}
                fontSize={PREVIEW_FONT_SIZE}
                width={PREVIEW_WIDTH}
                spacing={0}
                mathNotes={props.mathNotes}
              />
            </div>
          ) : null}
        </>
      ) : (
        <div
          ref={rendered}
          className="vel-note-body"
          onPointerDown={onContentPointerDown}
          onClick={onContentClick}
        >
          {note.content.trim() === "" ? (
            <div className="vel-note-placeholder">
              {isMath ? "2 + 3 * 4 =" : "输入文字、Markdown 或 $LaTeX$..."}
            </div>
          ) : (
            <NoteContent
              text={note.content}
              fontSize={metrics.fontSize}
              spacing={metrics.aligned ? metrics.spacing : 0}
              mathNotes={props.mathNotes}
              lineHeight={metrics.lineHeight}
            />
          )}
        </div>
      )}
    </div>
  );
}
