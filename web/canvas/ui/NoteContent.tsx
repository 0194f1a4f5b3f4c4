// A note's rendered Markdown, laid onto the paper's lines when it has some.
import { useLayoutEffect, useMemo, useRef } from "react";
import { renderNoteMarkdown } from "../../notes/model/noteMarkdown";
import { layoutOnLines } from "../../notes/model/paperFit";
import "katex/dist/katex.min.css";

export interface NoteContentProps {
  readonly text: string;
  readonly fontSize: number;
  readonly width?: number;
  /** The paper's line spacing; 0 or less leaves the blocks as they flow. */
  readonly spacing: number;
  readonly mathNotes: boolean;
  readonly lineHeight?: string;
  readonly className?: string;
}

export function NoteContent(props: NoteContentProps) {
  const { text, fontSize, spacing, mathNotes } = props;
  const ref = useRef<HTMLDivElement>(null);
  const html = useMemo(() => renderNoteMarkdown(text, mathNotes), [text, mathNotes]);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !(spacing > 0)) return;
    const lay = () => layoutOnLines(el, spacing, fontSize);
    lay();
    let last = el.clientWidth;
    const observer =
      typeof ResizeObserver === "undefined"
        ? undefined
        : new ResizeObserver(() => {
            // Only a new width re-flows the text; heights change by the layout itself.
            if (el.clientWidth === last) return;
            last = el.clientWidth;
            lay();
          });
    observer?.observe(el);
    let live = true;
    void document.fonts?.ready.then(() => live && lay());
    return () => {
      live = false;
      observer?.disconnect();
    };
  }, [html, spacing, fontSize, props.width]);
  return (
    <div
      ref={ref}
      className={`vel-markdown-content ${props.className ?? ""}`}
      style={{
        fontSize,
        ...(props.width !== undefined ? { width: props.width } : {}),
        ...(props.lineHeight ? { lineHeight: props.lineHeight } : {}),
        ...(spacing > 0 ? { ["--paper-spacing" as string]: `${spacing}px` } : {}),
      }}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
