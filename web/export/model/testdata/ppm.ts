// Reading the binary PPM rasters that pdftoppm and Pillow write.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";

/** Width, height and the RGB of a pixel of a binary PPM file. */
export function readPpm(file: string) {
  const data = readFileSync(file);
  const header = data.toString("latin1", 0, 40).split(/\s+/);
  const [w, h] = [Number(header[1]), Number(header[2])];
  const offset = data.indexOf("255\n", 0, "latin1") + 4;
  const at = (x: number, y: number) => {
    const i = offset + (Math.round(y) * w + Math.round(x)) * 3;
    return [data[i]!, data[i + 1]!, data[i + 2]!];
  };
  return { w, h, at };
}

/** Page `page` (1-based) of a PDF rastered by pdftoppm at 72 DPI into `stem`.ppm, read back. */
export function pdfPageRaster(file: string, page: number, stem: string) {
  execFileSync("pdftoppm", [
    "-r",
    "72",
    "-f",
    `${page}`,
    "-l",
    `${page}`,
    "-singlefile",
    file,
    stem,
  ]);
  return readPpm(`${stem}.ppm`);
}

/** Page `page` of a PDF in grey at `dpi`: width, height and one byte per pixel. */
export function pdfPageGray(file: string, page: number, stem: string, dpi: number) {
  execFileSync("pdftoppm", [
    "-r",
    `${dpi}`,
    "-gray",
    "-f",
    `${page}`,
    "-l",
    `${page}`,
    "-singlefile",
    file,
    stem,
  ]);
  const data = readFileSync(`${stem}.pgm`);
  const header = data.toString("latin1", 0, 40).split(/\s+/);
  const offset = data.indexOf("255\n", 0, "latin1") + 4;
  return { w: Number(header[1]), h: Number(header[2]), px: data.subarray(offset) };
}
