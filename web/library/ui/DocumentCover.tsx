// The picture of a library card: the captured cover when there is one, else a
// notebook sketch on ruled paper picked by the document's id, so an empty
// workspace still has a stable face. Folder cards show four tiles.
import { useId } from "react";
import { Folder } from "lucide-react";
import { folderColor, stableIdHash, type LibraryEntry } from "../model/libraryModel";

interface NotebookSketch {
  readonly ruling: "grid" | "lines" | "dots";
  readonly sketch: string;
  readonly notes: string;
  readonly accent: string;
}

const NOTES =
  "M50 40c8-3 16 2 24-1s14-2 22 1M50 58c6-2 13 1 20-1s11 0 18 2M50 76c9-2 15 1 23-1M50 94c7-3 12 1 19-1s10 1 15 0M50 112c8-2 14 2 21 0";

const SKETCHES: readonly NotebookSketch[] = [
  {
    // a function plot on grid paper
    ruling: "grid",
    sketch: "M180 160H300M190 170V40M192 150c20-60 40-90 60-60s30 20 44-30",
    notes: NOTES,
    accent: "M250 86l8 4-6 6",
  },
  {
    // boxes and arrows on lined paper
    ruling: "lines",
    sketch: "M180 50h50v30h-50zM250 120h50v30h-50zM205 80v20h70v20M270 115l5 5 5-5",
    notes: NOTES,
    accent: "M182 132c10 6 22 6 34 0",
  },
  {
    // a node graph on dotted paper
    ruling: "dots",
    sketch:
      "M200 60a10 10 0 1 0 .1 0M270 80a10 10 0 1 0 .1 0M230 140a10 10 0 1 0 .1 0M208 66l54 14M266 90l-30 44M204 70l22 62",
    notes: NOTES,
    accent: "M282 130l10-10 4 14",
  },
  {
    // axes with a curve and ticks on grid paper
    ruling: "grid",
    sketch:
      "M180 150H305M190 160V45M200 150v-4M220 150v-4M240 150v-4M260 150v-4M280 150v-4M186 130h4M186 110h4M186 90h4M190 140c30-10 50-40 70-70s30-20 40-18",
    notes: NOTES,
    accent: "M292 52c4-4 8-4 12 0",
  },
];

function NotebookCover({ id }: { id: string }) {
  const patternId = useId();
  const sketch = SKETCHES[stableIdHash(id, 4)]!;
  const height = sketch.ruling === "lines" ? 18 : 12;
  return (
    <svg
      className="lib-notebook-cover"
      viewBox="0 0 320 200"
      preserveAspectRatio="xMidYMid slice"
      aria-hidden="true"
      focusable="false"
    >
      <defs>
        <pattern id={patternId} width="12" height={height} patternUnits="userSpaceOnUse">
          {sketch.ruling === "dots" ? (
            <circle cx="6" cy="6" r="0.7" fill="var(--lib-vel-muted)" />
          ) : (
            <path
              d={sketch.ruling === "lines" ? "M0 .5h12" : "M.5 12V.5H12"}
              fill="none"
              stroke="var(--lib-vel-muted)"
              strokeWidth="0.65"
            />
          )}
        </pattern>
      </defs>
      <rect width="320" height="200" fill={`url(#${patternId})`} opacity="0.22" />
      <path d="M38 0v200" stroke="var(--lib-vel-muted)" strokeWidth="0.7" opacity="0.52" />
      <g fill="none" strokeLinecap="round" strokeLinejoin="round">
        <path d={sketch.notes} stroke="var(--lib-vel-primary)" strokeWidth="1.05" />
        <path d={sketch.sketch} stroke="var(--lib-vel-muted)" strokeWidth="0.95" />
        <path d={sketch.accent} stroke="var(--accent)" strokeWidth="1.15" opacity="0.68" />
      </g>
    </svg>
  );
}

export function DocumentCover({ document }: { document: LibraryEntry }) {
  return (
    <div className="lib-cover-frame">
      {document.coverDataUrl ? (
        <img
          className="lib-captured-cover"
          src={document.coverDataUrl}
          alt=""
          loading="lazy"
          decoding="async"
          draggable={false}
        />
      ) : (
        <NotebookCover id={document.id} />
      )}
    </div>
  );
}

export interface FolderPreviewProps {
  readonly covers: readonly LibraryEntry[];
  readonly subfolders: readonly { readonly id: string }[];
}

/** Four tiles: the first document covers, then subfolder icons; an empty folder shows one mark. */
export function FolderPreview({ covers, subfolders }: FolderPreviewProps) {
  if (covers.length === 0 && subfolders.length === 0) {
    return (
      <div className="lib-folder-preview is-empty" aria-hidden="true">
        <Folder size={40} strokeWidth={1.25} fill="currentColor" fillOpacity={0.14} />
      </div>
    );
  }
  const shown = covers.slice(0, 4);
  const icons = subfolders.slice(0, 4 - shown.length);
  const empty = 4 - shown.length - icons.length;
  return (
    <div className="lib-folder-preview" aria-hidden="true">
      {shown.map((doc) => (
        <div key={doc.id} className="lib-folder-preview-tile">
          <DocumentCover document={doc} />
        </div>
      ))}
      {icons.map((f) => (
        <div key={f.id} className="lib-folder-preview-tile is-folder">
          <Folder size={22} strokeWidth={1.5} color={folderColor(f.id)} />
        </div>
      ))}
      {Array.from({ length: empty }, (_, i) => (
        <div key={`empty-${i}`} className="lib-folder-preview-tile is-blank" />
      ))}
    </div>
  );
}
