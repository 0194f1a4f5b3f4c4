// Notes, formulas and pictures of a surface as a Markdown bundle: notes.md and
// the pictures under attachments/, in one ZIP.
import JSZip from "jszip";
import type { BoardContent, CanvasImage, ClipCard } from "../../core/boardContent";
import { groupContentByLayer, type Layer } from "../../core/layers";

export interface BundleDocument {
  readonly id: string;
  readonly title: string;
  readonly kind: string;
  readonly trashedAt?: number | null;
}

// Subtypes come from item data (peers, backups): only plain names make a file.
const SAFE_SUBTYPE = /^[a-z0-9][a-z0-9.+-]*$/;
const DATA_URL = /^data:image\/([^;,]*);base64,([\s\S]*)$/i;
const EXTENSIONS: Record<string, string> = {
  "svg+xml": "svg",
  jpeg: "jpg",
  "x-icon": "ico",
  "vnd.microsoft.icon": "ico",
};

const oneLine = (text: string) => text.replace(/\r\n|\r|\n/g, " ");

/** A title inside a Markdown list: one line, its markup characters escaped. */
export function escapeMarkdownTitle(text: string): string {
  return oneLine(text).replace(/[\\`*_{}[\]<>]/g, (c) => `\\${c}`);
}

/** The attachment file of a picture's data URL, or nothing when it names no safe type. */
export function attachmentOf(url: string | undefined): { ext: string; base64: string } | undefined {
  const m = url ? DATA_URL.exec(url) : null;
  if (!m) return undefined;
  const subtype = m[1]!.toLowerCase();
  if (!SAFE_SUBTYPE.test(subtype) || subtype.includes("..")) return undefined;
  return { ext: EXTENSIONS[subtype] ?? subtype, base64: m[2]!.replace(/\s+/g, "") };
}

function clipPrefix(clip: ClipCard): string {
  const page = Number(clip.sourcePage);
  return Number.isSafeInteger(page) && page >= 0 ? `clip-p${page}` : "clip";
}

export interface MarkdownBundleFiles {
  readonly markdown: string;
  readonly attachments: readonly { path: string; base64: string }[];
}

/** The text of notes.md and the attachment files, before zipping. */
export function markdownBundleFiles(
  content: BoardContent,
  layers: readonly Layer[],
  documents: readonly BundleDocument[],
  title: string,
): MarkdownBundleFiles {
  const groups = groupContentByLayer(content, layers);
  const notes = groups.flatMap((g) => g.content.notes);
  const pictures: (readonly [CanvasImage | ClipCard, boolean])[] = groups.flatMap((g) => [
    ...g.content.images.map((i) => [i, false] as const),
    ...g.content.clips.map((c) => [c, true] as const),
  ]);
  const strokes = groups.reduce((n, g) => n + g.content.strokes.length, 0);
  const docRefs = groups.flatMap((g) => g.content.docRefs);
  const frames = groups.flatMap((g) => g.content.pageFrames);

  const attachments: { path: string; base64: string }[] = [];
  const imageLines: string[] = [];
  pictures.forEach(([item, clip], index) => {
    const file = attachmentOf(item.imageDataUrl);
    if (!file) return;
    const prefix = clip ? clipPrefix(item as ClipCard) : "image";
    const path = `attachments/${prefix}-${index + 1}.${file.ext}`;
    attachments.push({ path, base64: file.base64 });
    imageLines.push(`![${prefix}](${path})`);
  });

  const blocks = [
    `# ${oneLine(title)}`,
    `笔迹 ${strokes} · 笔记 ${notes.length} · 附件 ${attachments.length}`,
    ...notes.map((note, i) => `## ${i + 1} · ${note.targetId}\n\n${note.content}`),
  ];
  if (docRefs.length > 0)
    blocks.push(
      ["## 文档引用", ...docRefs.map((c) => `- ${escapeMarkdownTitle(c.titleSnapshot)}`)].join(
        "\n",
      ),
    );
  if (frames.length > 0) {
    const pdfTitle = (docId: string) => {
      const doc = documents.find((d) => d.id === docId && d.kind === "pdf" && !d.trashedAt);
      return doc ? doc.title : "PDF";
    };
    blocks.push(
      [
        "## PDF 页框",
        ...frames.map(
          (f) =>
            `- ${escapeMarkdownTitle(pdfTitle(f.docId))} · 第 ${f.page} 页 · ${escapeMarkdownTitle(f.docId)}`,
        ),
      ].join("\n"),
    );
  }
  if (imageLines.length > 0) blocks.push(["## 附件", ...imageLines].join("\n"));
  return { markdown: `${blocks.join("\n\n")}\n`, attachments };
}

/** The bundle as ZIP bytes (DEFLATE). */
export async function writeMarkdownBundle(files: MarkdownBundleFiles): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file("notes.md", files.markdown);
  for (const a of files.attachments) zip.file(a.path, a.base64, { base64: true });
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}
