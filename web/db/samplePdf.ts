// The built-in sample paper, written out as a small PDF 1.4 file on demand so
// that no binary ships with the front end. Every byte is fixed by the layout
// below, so two builds of the same page count are identical.

export const SAMPLE_DOCUMENT_ID = "velto-sample-v1";
export const SAMPLE_DOCUMENT_TITLE = "Velto 示例 PDF";
export const SAMPLE_PAGE_COUNT = 12;
export const PAGE_COUNT_ERROR = "PDF page count must be a positive integer";

const PAGE = { width: 612, height: 792 } as const;
const MARGIN_X = 54;
const WRAP_COLUMNS = 86;
const LINE_STEP = 17;
const FIRST_PAGE_OBJECT = 7;

const COLOUR = {
  text: "0.10 0.15 0.23",
  muted: "0.31 0.38 0.46",
  accent: "0.12 0.31 0.52",
  rule: "0.78 0.83 0.88",
} as const;

const FONTS = ["Helvetica", "Helvetica-Bold", "Times-Roman", "Courier"] as const;

const SERIES_BASE = [20, 33, 41, 52, 61, 75] as const;

interface Section {
  readonly title: string;
  readonly paragraph: string;
  readonly equation: string;
  readonly caption: string;
}

const SECTIONS: readonly Section[] = [
  {
    title: "A Model for Active Reading",
    paragraph:
      "Technical reading alternates between close inspection and wider synthesis. A page provides a stable source while annotations record open questions, intermediate reasoning, and evidence linked to the source.",
    equation: "R(t) = S(t) + A(t)",
    caption: "Reading state combines the visible source with its attached annotations.",
  },
  {
    title: "Page Coordinates",
    paragraph:
      "Each observation carries a document identifier, a page number, and a position in local page coordinates. Retaining local coordinates allows references to survive zooming and changes in window size.",
    equation: "x_screen = z * x_page + t_x",
    caption: "Zoom and translation map a page coordinate to the viewport.",
  },
  {
    title: "Viewport and Scale",
    paragraph:
      "Page contents vary in density. Large diagrams benefit from increased scale, while a wide view makes section boundaries easier to locate. The current scale affects presentation and leaves the source coordinates stable.",
    equation: "visible_area = viewport_area / z^2",
    caption: "The visible source area decreases quadratically with scale.",
  },
  {
    title: "Notes in the Margins",
    paragraph:
      "Margin space supports annotations near relevant text. Notes may extend outside the printed page boundary and remain attached to its vertical coordinate as the reader moves through the document.",
    equation: "text_width = page_width - 2 * margin",
    caption: "The printed text occupies a narrower measure than the page.",
  },
  {
    title: "A Local Reference Frame",
    paragraph:
      "A shared reference frame lets strokes, text notes, and clipped figures appear together. Regions are described by their origin and extent, enabling the same source interval to be inspected at different scales.",
    equation: "area = (x_max - x_min) * (y_max - y_min)",
    caption: "A rectangular region takes its area from its coordinate bounds.",
  },
  {
    title: "Grouping Observations",
    paragraph:
      "Nearby marks often describe the same item. The connection between two observations can propagate through neighboring marks, preserving a group even when its endpoints are far apart.",
    equation: "connected(i, j) if distance(i, j) <= delta",
    caption: "The distance threshold determines which observations initially connect.",
  },
  {
    title: "Sampling a Stroke",
    paragraph:
      "A pen path is recorded as a sequence of samples, each holding a position, a pressure value, and a time. The renderer draws the centerline from that trajectory and derives how much color to lay down along it from the pressure samples.",
    equation: "p_adjusted = clamp(p, 0, 1)^gamma",
    caption: "A power curve maps normalized pressure to a renderer input.",
  },
  {
    title: "Capturing an Excerpt",
    paragraph:
      "An excerpt can retain both the pixels of a selected region and the coordinates needed to locate its source. That record helps a reader compare an excerpt with equations and captions elsewhere in the paper.",
    equation: "clip = (document, page, x, y, width, height)",
    caption: "An excerpt includes the source page and the dimensions of its region.",
  },
  {
    title: "Bounding a Selection",
    paragraph:
      "An axis-aligned bounding box gives a quick way to identify candidate marks for a selected region. A second geometric check can then determine whether the mark itself crosses the selection boundary.",
    equation: "B = [min(x), max(x)] x [min(y), max(y)]",
    caption: "The extremal coordinates give the smallest axis-aligned enclosure.",
  },
  {
    title: "Moving Across a Document",
    paragraph:
      "Distant cross-references make a long document easier to navigate. A page number acts as a stable destination, and readers can return to a previous page to compare intermediate conclusions.",
    equation: "relative_position = (page - 1) / max(1, count - 1)",
    caption: "Relative position ranges from the beginning to the end of the document.",
  },
  {
    title: "Keeping a Reading Record",
    paragraph:
      "A reading record should capture enough context to revisit an earlier inference. Notes can include a source reference, a brief paraphrase, and the next question raised by the passage.",
    equation: "record = source + observation + question",
    caption: "The source and its interpretation remain available for later comparison.",
  },
  {
    title: "From Evidence to Synthesis",
    paragraph:
      "The synthesis stage combines observations from several pages, tests them against competing explanations, and identifies gaps in the argument. Each claim can point back to the excerpt where the evidence appears.",
    equation: "score(H) = sum_i weight(i) * evidence(i, H)",
    caption: "A hypothesis score combines contributions from its supporting observations.",
  },
];

const READING_NOTES =
  "Trace the relationship in the model to the diagram or the text. Record a supporting passage, then identify a question that would help test the interpretation.";

const escapeText = (text: string) => text.replace(/[\\()]/g, (c) => `\\${c}`);

function textOp(font: string, size: number, x: number, y: number, text: string, colour: string) {
  return `BT /${font} ${size} Tf ${colour} rg ${x} ${y} Td (${escapeText(text)}) Tj ET`;
}

export function wrapWords(text: string, columns = WRAP_COLUMNS): string[] {
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (line === "") line = word;
    else if (line.length + 1 + word.length <= columns) line += ` ${word}`;
    else {
      lines.push(line);
      line = word;
    }
  }
  if (line !== "") lines.push(line);
  return lines;
}

function wrappedText(text: string, top: number): string[] {
  return wrapWords(text).map((line, k) =>
    textOp("F3", 12, MARGIN_X, top - LINE_STEP * k, line, COLOUR.text),
  );
}

/** The content stream of page `p` (1-based) of `count`. */
export function pageContent(p: number, count: number): string {
  const section = SECTIONS[(p - 1) % SECTIONS.length]!;
  const series = SERIES_BASE.map((base, j) => {
    const v = base + ((p * (j + 2)) % 13) - 6;
    return `${124 + 75 * j} ${330 + v} ${j === 0 ? "m" : "l"}`;
  });
  const lines = [
    textOp("F2", 10, MARGIN_X, 743, "VELTO RESEARCH NOTES", COLOUR.accent),
    `${COLOUR.rule} RG 0.8 w 54 729 m 558 729 l S`,
    textOp("F2", 9, MARGIN_X, 698, `SECTION ${String(p).padStart(2, "0")}`, COLOUR.muted),
    textOp("F2", 27, MARGIN_X, 666, section.title, COLOUR.text),
    textOp(
      "F1",
      11,
      MARGIN_X,
      642,
      "Working paper on document reading and annotation",
      COLOUR.muted,
    ),
    ...wrappedText(section.paragraph, 610),
    "0.94 0.96 0.98 rg 54 483 504 58 re f",
    textOp("F2", 9, 72, 522, "MODEL", COLOUR.accent),
    textOp("F4", 12, 72, 501, section.equation, COLOUR.text),
    `${COLOUR.rule} RG 0.8 w 54 299 504 156 re S`,
    textOp("F2", 9, 72, 434, "ILLUSTRATIVE SERIES", COLOUR.accent),
    ...[355, 380, 405].map((y) => `${COLOUR.rule} RG 104 ${y} m 523 ${y} l S`),
    `${COLOUR.muted} RG 104 414 m 104 330 l 523 330 l S`,
    `${COLOUR.accent} RG 1.8 w ${series.join(" ")} S`,
    textOp("F1", 8, 123, 315, "1", COLOUR.muted),
    textOp("F1", 8, 496, 315, "6", COLOUR.muted),
    textOp("F1", 8, 282, 315, "Observation", COLOUR.muted),
    textOp("F1", 10, MARGIN_X, 281, `Figure ${p}. ${section.caption}`, COLOUR.muted),
    textOp("F2", 13, MARGIN_X, 236, "Reading notes", COLOUR.text),
    ...wrappedText(READING_NOTES, 215),
    ...[153, 126, 99].map((y) => `${COLOUR.rule} RG 0.7 w 54 ${y} m 558 ${y} l S`),
    `${COLOUR.rule} RG 0.8 w 54 60 m 558 60 l S`,
    textOp("F1", 9, MARGIN_X, 42, "Velto sample paper", COLOUR.muted),
    textOp("F1", 9, 511, 42, `${p} / ${count}`, COLOUR.muted),
  ];
  return lines.join("\n");
}

/** The sample paper's bytes; `pageCount` must be a positive safe integer. */
export function buildSamplePdf(pageCount: number = SAMPLE_PAGE_COUNT): Uint8Array {
  if (!Number.isSafeInteger(pageCount) || pageCount < 1) throw new RangeError(PAGE_COUNT_ERROR);
  const kids = Array.from({ length: pageCount }, (_, i) => `${FIRST_PAGE_OBJECT + 2 * i} 0 R`);
  const bodies: string[] = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    `<< /Type /Pages /Count ${pageCount} /Kids [${kids.join(" ")}] >>`,
    ...FONTS.map((font) => `<< /Type /Font /Subtype /Type1 /BaseFont /${font} >>`),
  ];
  for (let i = 0; i < pageCount; i++) {
    bodies.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE.width} ${PAGE.height}] /Resources << /Font << /F1 3 0 R /F2 4 0 R /F3 5 0 R /F4 6 0 R >> >> /Contents ${8 + 2 * i} 0 R >>`,
    );
    // Everything written is ASCII, so characters count as bytes.
    const content = pageContent(i + 1, pageCount);
    bodies.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  bodies.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${bodies.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${bodies.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  const bytes = new Uint8Array(out.length);
  for (let i = 0; i < out.length; i++) bytes[i] = out.charCodeAt(i);
  return bytes;
}
