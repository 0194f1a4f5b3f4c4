// Blocks as they read: the static rendering of read-only editors, of filled
// media and canvas blocks, of quote cards on canvases and of the mobile
// reader. Code is highlighted as text spans and formulas go through KaTeX
// with untrusted commands off, so no block can inject markup.
import type { ReactNode } from "react";
import { typeset } from "../../notes/model/noteMarkdown";
import {
  blockTypeLabel,
  highlightCode,
  ordinals,
  timeLabel,
  type Block,
  type BlockDoc,
  type CanvasEmbed,
  type MediaRef,
} from "../model/blockDoc";

export { blockTypeLabel };

export function CodeText({ code, language }: { code: string; language: string | undefined }) {
  return (
    <pre className="block-code" data-language={language}>
      <code>
        {highlightCode(code, language).map((span, i) =>
          span.className ? (
            <span key={i} className={span.className}>
              {span.text}
            </span>
          ) : (
            span.text
          ),
        )}
      </code>
    </pre>
  );
}

export function MathText({ formula }: { formula: string }) {
  // KaTeX's own output, with trust off: no links, no outside resources.
  return (
    <div
      className="block-math-rendered"
      dangerouslySetInnerHTML={{ __html: typeset(formula, true) }}
    />
  );
}

export interface BlockJumps {
  readonly onJumpToMedia?: (ref: MediaRef) => void;
  readonly onJumpToCanvas?: (embed: CanvasEmbed) => void;
  readonly renderCanvasPreview?: (embed: CanvasEmbed) => ReactNode;
}

const KIND_ICON: Record<MediaRef["kind"], string> = { pdf: "📄", video: "🎬", image: "🖼" };

export function MediaRefView({
  media,
  onJump,
}: {
  media: MediaRef;
  onJump?: (m: MediaRef) => void;
}) {
  const badge =
    media.kind === "video"
      ? timeLabel(media.timestampSec ?? 0)
      : media.kind === "pdf"
        ? `第 ${media.pageNumber ?? 1} 页`
        : null;
  return (
    <button
      type="button"
      className="block-media"
      disabled={!onJump}
      onClick={() => onJump?.(media)}
    >
      {media.snapshot ? <img src={media.snapshot} alt="" /> : null}
      <span aria-hidden="true">{KIND_ICON[media.kind]}</span>
      <span className="block-media-title">{media.title}</span>
      {badge ? <span className="block-badge">{badge}</span> : null}
    </button>
  );
}

export function CanvasEmbedView({ embed, jumps }: { embed: CanvasEmbed; jumps: BlockJumps }) {
  const b = embed.bounds;
  const preview = jumps.renderCanvasPreview?.(embed);
  return (
    <figure className="block-canvas-embed">
      <figcaption>
        <span>{embed.title}</span>
        <span className="block-badge">
          {`${Math.round(b.x)}, ${Math.round(b.y)} · ${Math.round(b.width)} × ${Math.round(b.height)}`}
        </span>
        {jumps.onJumpToCanvas ? (
          <button type="button" onClick={() => jumps.onJumpToCanvas?.(embed)}>
            跳转到画布
          </button>
        ) : null}
      </figcaption>
      {preview ??
        (embed.snapshot ? (
          <img src={embed.snapshot} alt={`${embed.title} 手写预览`} />
        ) : (
          <p className="block-muted">暂无预览</p>
        ))}
    </figure>
  );
}

/** One block as it reads; `ordinal` numbers an ordered-list block. */
export function BlockView({
  block,
  ordinal,
  jumps = {},
}: {
  block: Block;
  ordinal?: number | null;
  jumps?: BlockJumps;
}) {
  switch (block.type) {
    case "heading1":
      return <h1 className="block-h1">{block.text}</h1>;
    case "heading2":
      return <h2 className="block-h2">{block.text}</h2>;
    case "heading3":
      return <h3 className="block-h3">{block.text}</h3>;
    case "callout":
      return <blockquote className="block-callout">{block.text}</blockquote>;
    case "bulletList":
      return <p className="block-list">{`• ${block.text}`}</p>;
    case "orderedList":
      return <p className="block-list">{`${ordinal ?? 1}. ${block.text}`}</p>;
    case "todo":
      return <p className="block-list">{`${block.checked ? "☑" : "☐"} ${block.text}`}</p>;
    case "table":
      return (
        <table className="block-table">
          <tbody>
            {(block.rows ?? []).map((row, r) => (
              <tr key={r}>
                {row.map((cell, c) => (
                  <td key={c}>{cell}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      );
    case "toggle":
      return (
        <details className="block-toggle" open={!block.collapsed}>
          <summary>{block.text}</summary>
          <p>{block.details ?? ""}</p>
        </details>
      );
    case "math":
      return <MathText formula={block.text} />;
    case "code":
      return <CodeText code={block.text} language={block.language} />;
    case "mediaRef":
      return block.mediaRef ? (
        <MediaRefView
          media={block.mediaRef}
          {...(jumps.onJumpToMedia ? { onJump: jumps.onJumpToMedia } : {})}
        />
      ) : (
        <p className="block-muted">{blockTypeLabel(block.type)}</p>
      );
    case "canvasEmbed":
      return block.canvasEmbed ? (
        <CanvasEmbedView embed={block.canvasEmbed} jumps={jumps} />
      ) : (
        <p className="block-muted">{blockTypeLabel(block.type)}</p>
      );
    default:
      return <p className="block-paragraph">{block.text}</p>;
  }
}

/** A block document read only: the title and every block. */
export function BlockDocumentReader(props: { title: string; data: BlockDoc } & BlockJumps) {
  const numbers = ordinals(props.data.blocks);
  return (
    <article className="block-document block-document-reader">
      <h1 className="block-document-title">{props.title}</h1>
      {props.data.blocks.map((block, i) => (
        <div key={block.id} className="block-row" data-block-id={block.id}>
          <BlockView block={block} ordinal={numbers[i] ?? null} jumps={props} />
        </div>
      ))}
    </article>
  );
}
