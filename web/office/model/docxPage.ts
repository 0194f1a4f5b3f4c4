// The fixed geometry and stylesheet of a DOCX page. Pages are measured, shown
// and drawn with this sheet alone (in a shadow root or an SVG image), so the
// app's own base styles never change how a page breaks.

/** A4 at 96 dpi, in CSS pixels. */
export const DOCX_PAGE_WIDTH = 794;
export const DOCX_PAGE_HEIGHT = 1123;
export const DOCX_PAGE_PADDING = 56;
/** The content box inside the padding. */
export const DOCX_CONTENT_WIDTH = DOCX_PAGE_WIDTH - 2 * DOCX_PAGE_PADDING;
export const DOCX_IMAGE_MAX_HEIGHT = 966;
export const DOCX_PAGE_CLASS = "docx-page-content";
/** The class of a hard page break. */
export const DOCX_BREAK_CLASS = "vel-docx-break";

const c = `.${DOCX_PAGE_CLASS}`;

export const DOCX_CONTENT_STYLES = `
${c}{box-sizing:border-box;width:${DOCX_PAGE_WIDTH}px;padding:${DOCX_PAGE_PADDING}px;color:#242424;background:#fff;font:16px/1.53 Georgia,"Noto Serif",serif;overflow-wrap:anywhere}
${c} p,${c} ul,${c} ol,${c} dl,${c} blockquote,${c} table,${c} pre,${c} figure{margin:0 0 12px}
${c} h1,${c} h2,${c} h3,${c} h4,${c} h5,${c} h6{color:#161616;margin:0 0 10px;line-height:1.24;font-weight:700}
${c} h1{font-size:30px}
${c} h2{font-size:24px}
${c} h3{font-size:20px}
${c} h4,${c} h5,${c} h6{font-size:17px}
${c} ul,${c} ol{padding-left:28px}
${c} ul{list-style:disc}
${c} ol{list-style:decimal}
${c} li>p:last-child,${c} td>p:last-child,${c} th>p:last-child{margin-bottom:0}
${c} img{vertical-align:middle;object-fit:contain;max-width:100%;max-height:${DOCX_IMAGE_MAX_HEIGHT}px}
${c} table{border-collapse:collapse;width:100%;table-layout:fixed}
${c} td,${c} th{border:1px solid #d5d9de;padding:5px 8px;vertical-align:top}
${c} th{background:#f3f4f6}
${c} a{color:#224d89;text-decoration:underline}
${c} blockquote{border-inline-start:2px solid #d5d9de;padding-inline-start:12px}
${c} pre{white-space:pre-wrap}
${c} sub,${c} sup{font-size:75%}
${c} dt{font-weight:700}
${c} dd{margin-inline-start:16px}
`;

/** The result of converting one DOCX file. */
export interface DocxConversion {
  /** Inner HTML of each page box, in order. */
  readonly pages: readonly string[];
  /** mammoth's messages. */
  readonly warnings: readonly string[];
}
