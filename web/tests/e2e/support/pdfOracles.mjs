// What poppler's own tools say of a PDF, and how far a raster of ours may be
// from theirs.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { PNG } from "pngjs";

/** Page count and each page's size in points, as pdfinfo reports them. */
export function pdfinfoPages(file) {
  const text = execFileSync("pdfinfo", ["-f", "1", "-l", "100000", file], {
    encoding: "utf8",
    stdio: ["ignore", "pipe", "ignore"],
  });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(text)[1]);
  const sizes = [...text.matchAll(/^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts/gm)].map((m) => [
    Number(m[1]),
    Number(m[2]),
  ]);
  return { pages, sizes };
}

/** The words of one page as pdftotext finds them, blanks collapsed. */
export function pdftotextPage(file, page) {
  const text = execFileSync("pdftotext", ["-f", String(page), "-l", String(page), file, "-"], {
    encoding: "utf8",
  });
  return normalText(text);
}

export const normalText = (text) => text.replace(/\s+/g, " ").trim();

/** pdftoppm's raster of one page at 144 dpi (our scale 2), decoded. */
export function pdftoppmPage(file, page) {
  const dir = mkdtempSync(path.join(tmpdir(), "velto-ppm-"));
  try {
    const prefix = path.join(dir, "page");
    execFileSync("pdftoppm", [
      "-r",
      "144",
      "-f",
      String(page),
      "-l",
      String(page),
      "-png",
      "-singlefile",
      file,
      prefix,
    ]);
    return PNG.sync.read(readFileSync(`${prefix}.png`));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Text in a font that is not embedded is drawn with another stand-in font here than in poppler.
export const RASTER_LIMITS = { far: 0.025, mean: 4 };

export const withinRasterLimits = (distance) =>
  distance.far <= RASTER_LIMITS.far && distance.mean <= RASTER_LIMITS.mean;

export const decodeDataUrl = (url) => PNG.sync.read(Buffer.from(url.split(",")[1], "base64"));

/**
 * How two rasters differ: the share of pixels whose colour is more than 64
 * away in some channel, and the mean channel difference, over white where
 * transparent. Different sizes count as entirely different.
 */
export function rasterDistance(ours, theirs) {
  if (ours.width !== theirs.width || ours.height !== theirs.height) return { far: 1, mean: 255 };
  let far = 0;
  let total = 0;
  const n = ours.width * ours.height;
  const over = (data, i, c) => {
    const alpha = data[i + 3] / 255;
    return data[i + c] * alpha + 255 * (1 - alpha);
  };
  for (let p = 0; p < n; p++) {
    const i = p * 4;
    let worst = 0;
    for (let c = 0; c < 3; c++) {
      const d = Math.abs(over(ours.data, i, c) - over(theirs.data, i, c));
      total += d;
      worst = Math.max(worst, d);
    }
    if (worst > 64) far++;
  }
  return { far: far / n, mean: total / (n * 3) };
}

/**
 * The ink of each text line: bands of rows with dark pixels, split by blank
 * rows, each with its leftmost and rightmost dark column.
 */
export function inkLines(png) {
  const dark = (x, y) => {
    const i = (y * png.width + x) * 4;
    const alpha = png.data[i + 3] / 255;
    const level = (c) => png.data[i + c] * alpha + 255 * (1 - alpha);
    return level(0) < 128 && level(1) < 128 && level(2) < 128;
  };
  const lines = [];
  let open = null;
  for (let y = 0; y < png.height; y++) {
    let left = -1;
    let right = -1;
    for (let x = 0; x < png.width; x++) {
      if (!dark(x, y)) continue;
      if (left < 0) left = x;
      right = x;
    }
    if (left < 0) {
      if (open) lines.push(open);
      open = null;
    } else if (open) {
      open = { top: open.top, left: Math.min(open.left, left), right: Math.max(open.right, right) };
    } else {
      open = { top: y, left, right };
    }
  }
  if (open) lines.push(open);
  return lines;
}

/**
 * How far the lines of our raster end from poppler's, in pixels: text drawn
 * with other widths than the page's fonts (crammed or widened) ends elsewhere
 * on every line. Infinity when the lines do not pair up.
 */
export function lineDrift(ours, theirs) {
  const a = inkLines(ours);
  const b = inkLines(theirs);
  if (a.length !== b.length) return Infinity;
  return Math.max(
    0,
    ...a.map((line, i) =>
      Math.max(Math.abs(line.left - b[i].left), Math.abs(line.right - b[i].right)),
    ),
  );
}

// For the host's tests: `node pdfOracles.mjs text FILE PAGE` prints the page's words;
// `node pdfOracles.mjs compare DATA_URL_FILE FILE PAGE` prints the raster's distance from pdftoppm's.
if (process.argv[1] === new URL(import.meta.url).pathname) {
  const [command, ...args] = process.argv.slice(2);
  if (command === "text") {
    process.stdout.write(pdftotextPage(args[0], Number(args[1])));
  } else if (command === "compare") {
    const ours = decodeDataUrl(readFileSync(args[0], "utf8").trim());
    const theirs = pdftoppmPage(args[1], Number(args[2]));
    const distance = rasterDistance(ours, theirs);
    const drift = lineDrift(ours, theirs);
    process.stdout.write(
      JSON.stringify({ ...distance, drift, within: withinRasterLimits(distance) }),
    );
  } else {
    throw new Error("usage: pdfOracles.mjs text FILE PAGE | compare DATA_URL_FILE FILE PAGE");
  }
}
