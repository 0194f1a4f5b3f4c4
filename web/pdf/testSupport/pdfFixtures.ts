// PDF fixtures made at test time, never committed: pdf-lib writes the plain
// ones, and outside tools make the rest (qpdf encrypts, repairs and
// linearizes; opj_compress and img2pdf make a JPEG 2000 page).
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, existsSync, readFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import path from "node:path";
import { PDFDocument, PDFName, StandardFonts, rgb } from "pdf-lib";

/** The size of page n (1-based) of the numbered fixtures: every seventh page lies on its side. */
export const numberedPageSize = (n: number): [number, number] =>
  n % 7 === 0 ? [400, 300] : [300, 400];

export async function numberedPdf(pages: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let n = 1; n <= pages; n++) {
    const [width, height] = numberedPageSize(n);
    const page = doc.addPage([width, height]);
    page.drawRectangle({ x: 20, y: 20, width: width - 40, height: 30, color: rgb(0.2, 0.4, 0.8) });
    page.drawText(`Page ${n}`, { x: 40, y: height - 80, size: 28, font });
  }
  return doc.save();
}

/**
 * A page set as a paper is, in base fonts the file does not embed: a bold
 * Times heading, Times and Helvetica paragraphs and a Courier listing. A
 * reader that draws them with other fonts than the base ones crams or widens
 * every line.
 */
export async function baseFontsPdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const page = doc.addPage([612, 792]);
  const [bold, roman, sans, mono] = await Promise.all(
    [
      StandardFonts.TimesRomanBold,
      StandardFonts.TimesRoman,
      StandardFonts.Helvetica,
      StandardFonts.Courier,
    ].map((name) => doc.embedFont(name)),
  );
  const lines: [typeof bold, number, string][] = [
    [bold, 18, "A.4 Gadfly paper: notes on reading"],
    [roman, 11, "The quick brown fox jumps over the lazy dog, and then it reads the margins."],
    [roman, 11, "Every line keeps its measure when the reader draws the base fonts it knows."],
    [sans, 11, "Helvetica sets this paragraph: kerning, widths and spaces all matter here."],
    [sans, 11, "WAVE AWAY: ffi fl 0123456789 (parentheses) [brackets] {braces} & more."],
    [mono, 10, "for (let page = 1; page <= count; page++) draw(page);"],
    [mono, 10, "    return widths.reduce((sum, w) => sum + w, 0);"],
  ];
  let y = 720;
  for (const [font, size, text] of lines) {
    page.drawText(text, { x: 72, y, size, font, color: rgb(0, 0, 0) });
    y -= size * 2.2;
  }
  return doc.save();
}

const run = (command: string, args: string[]) =>
  execFileSync(command, args, { stdio: ["ignore", "pipe", "pipe"] });

/** qpdf exits 3 when it wrote the file but warned (as it does on a repaired input). */
function qpdf(args: string[]): void {
  try {
    run("qpdf", args);
  } catch (error) {
    if ((error as { status?: number }).status !== 3) throw error;
  }
}

export function encryptedPdf(dir: string, plain: Uint8Array): string {
  const input = path.join(dir, "plain-for-encryption.pdf");
  const output = path.join(dir, "encrypted.pdf");
  writeFileSync(input, plain);
  qpdf(["--encrypt", "user-secret", "owner-secret", "256", "--", input, output]);
  return output;
}

/** A classic cross-reference table whose offsets all point 37 bytes early. */
export async function shiftedXrefPdf(pages: number): Promise<Uint8Array> {
  const doc = await PDFDocument.load(await numberedPdf(pages));
  const bytes = Buffer.from(await doc.save({ useObjectStreams: false }));
  const headerEnd = bytes.indexOf("\n") + 1;
  const padding = Buffer.from(`%${"shifted ".repeat(4)}xref\n`);
  return Buffer.concat([bytes.subarray(0, headerEnd), padding, bytes.subarray(headerEnd)]);
}

/** A page of Chinese text in a predefined CMap with a font that is not embedded. */
function chineseTextPdf(): Buffer {
  const text = "中文页面测试";
  const hex = [...text].map((c) => c.codePointAt(0)!.toString(16).padStart(4, "0")).join("");
  const content = `BT /F1 32 Tf 30 120 Td <${hex}> Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H /DescendantFonts [6 0 R] >>",
    "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> /FontDescriptor 7 0 R /DW 1000 >>",
    "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
  ];
  let body = "%PDF-1.7\n";
  const offsets: number[] = [];
  objects.forEach((object, i) => {
    offsets.push(Buffer.byteLength(body));
    body += `${i + 1} 0 obj\n${object}\nendobj\n`;
  });
  const xref = Buffer.byteLength(body);
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) body += `${String(offset).padStart(10, "0")} 00000 n \n`;
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, "utf8");
}

/** A binary PPM of colour bands and a diagonal, for the JPEG 2000 page. */
function bandsPpm(width: number, height: number): Buffer {
  const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
  const pixels = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 3;
      const onLine = Math.abs(x - (y * width) / height) < 3;
      pixels[i] = onLine ? 0 : Math.round((x / width) * 255);
      pixels[i + 1] = onLine ? 0 : y < height / 2 ? 200 : 60;
      pixels[i + 2] = onLine ? 0 : Math.round((y / height) * 255);
    }
  }
  return Buffer.concat([header, pixels]);
}

/** A page in ZapfDingbats, a standard font the engine always takes from its own files. */
async function dingbatsPdf(): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.ZapfDingbats);
  doc.addPage([300, 200]).drawText("✓✗✈☎", { x: 40, y: 100, size: 40, font });
  return doc.save();
}

/**
 * Page 1: Chinese text through a predefined CMap; page 2: a JPEG 2000 picture;
 * page 3: ZapfDingbats.
 */
export async function cmapJpxPdf(dir: string): Promise<string> {
  const output = path.join(dir, "cmap-jpx.pdf");
  if (existsSync(output)) return output;
  const text = path.join(dir, "chinese-raw.pdf");
  const repaired = path.join(dir, "chinese.pdf");
  writeFileSync(text, chineseTextPdf());
  qpdf([text, repaired]);
  const ppm = path.join(dir, "bands.ppm");
  const jp2 = path.join(dir, "bands.jp2");
  const jpx = path.join(dir, "jpx.pdf");
  writeFileSync(ppm, bandsPpm(240, 160));
  run("opj_compress", ["-i", ppm, "-o", jp2]);
  run("img2pdf", [jp2, "-o", jpx]);
  const dingbats = path.join(dir, "dingbats.pdf");
  writeFileSync(dingbats, await dingbatsPdf());
  qpdf(["--empty", "--pages", repaired, jpx, dingbats, "--", output]);
  return output;
}

/** Pages that each show one incompressible picture of side × side pixels. */
export async function noisePdf(pages: number, side: number): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  for (let n = 1; n <= pages; n++) {
    const page = doc.addPage([400, 400]);
    const image = doc.context.stream(randomBytes(side * side * 3), {
      Type: "XObject",
      Subtype: "Image",
      Width: side,
      Height: side,
      ColorSpace: "DeviceRGB",
      BitsPerComponent: 8,
    });
    page.node.setXObject(PDFName.of("Im1"), doc.context.register(image));
    const content = doc.context.stream("q 300 0 0 300 50 50 cm /Im1 Do Q");
    page.node.set(PDFName.of("Contents"), doc.context.register(content));
  }
  return doc.save();
}

/** A linearized file of about 100 MB: one incompressible picture on each of 1,000 pages. */
export async function largeLinearizedPdf(dir: string): Promise<string> {
  const output = path.join(dir, "linearized-1000.pdf");
  if (existsSync(output)) return output;
  mkdirSync(dir, { recursive: true });
  const plain = path.join(dir, "plain-1000.pdf");
  writeFileSync(plain, await noisePdf(1000, 184));
  qpdf(["--linearize", plain, output]);
  return output;
}

/** A copy of a PDF as qpdf linearizes it. */
export function linearizedCopy(input: string, output: string): string {
  if (!existsSync(output)) qpdf(["--linearize", input, output]);
  return output;
}

/** Writes the named fixtures into a folder and answers their paths. */
export async function writeFixtures(dir: string): Promise<Record<string, string>> {
  mkdirSync(dir, { recursive: true });
  const write = (name: string, bytes: Uint8Array) => {
    const file = path.join(dir, name);
    writeFileSync(file, bytes);
    return file;
  };
  const numbered = await numberedPdf(1000);
  return {
    numbered: write("numbered-1000.pdf", numbered),
    pages120: write("numbered-120.pdf", await numberedPdf(120)),
    encrypted: encryptedPdf(dir, await numberedPdf(3)),
    shifted: write("shifted-xref.pdf", await shiftedXrefPdf(5)),
    cmapJpx: await cmapJpxPdf(dir),
    baseFonts: write("base-fonts.pdf", await baseFontsPdf()),
  };
}

export const readFixture = (file: string) => new Uint8Array(readFileSync(file));

// `node --import tsx web/pdf/testSupport/pdfFixtures.ts DIR` writes them for the host's tests.
if (process.argv[1] && import.meta.url.endsWith(path.basename(process.argv[1]))) {
  const dir = process.argv[2];
  if (!dir) throw new Error("usage: pdfFixtures.ts OUTPUT_DIR");
  process.stdout.write(`${JSON.stringify(await writeFixtures(dir))}\n`);
}
