// Presentation conversion of the stand-in: a .pptx is read as a ZIP and each
// slide becomes one empty 960 × 540 pt page of a PDF (the real service
// renders them; the client only needs a PDF with the right page count).
import JSZip from "jszip";
import { PDFDocument, StandardFonts } from "pdf-lib";

export const CONVERTER_NAME = "velto-stand-in";
const SLIDE = /^ppt\/slides\/slide(\d+)\.xml$/;
const PAGE = [960, 540] as const;

/** The PDF of a presentation's slides, or null when the body is not such a ZIP. */
export async function convertPptx(body: Buffer): Promise<Uint8Array | null> {
  let zip: JSZip;
  try {
    zip = await JSZip.loadAsync(body);
  } catch {
    return null;
  }
  const slides = Object.keys(zip.files)
    .map((name) => SLIDE.exec(name))
    .filter((m): m is RegExpExecArray => m !== null)
    .map((m) => Number(m[1]))
    .sort((a, b) => a - b);
  if (slides.length === 0) return null;
  const pdf = await PDFDocument.create();
  const font = await pdf.embedFont(StandardFonts.Helvetica);
  for (const n of slides) {
    const page = pdf.addPage([...PAGE]);
    page.drawText(`Slide ${n}`, { x: 40, y: PAGE[1] - 60, size: 28, font });
  }
  return pdf.save();
}
