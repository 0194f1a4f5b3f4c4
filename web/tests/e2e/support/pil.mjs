// Reads PNG files with Debian's Pillow (python3-pil), an outside reader of
// what the page encoded: the size, and pixels near a colour inside a box.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { scratchDir } from "./scratchDir.mjs";

const PYTHON = "/usr/bin/python3";
const SCRIPT = `
import json, sys
from PIL import Image
im = Image.open(sys.argv[1])
im.load()
out = {"format": im.format, "size": list(im.size)}
query = json.loads(sys.argv[2])
if query:
    rgb = im.convert("RGB")
    x0, y0, x1, y1 = query["box"]
    r, g, b = query["colour"]
    tol = query.get("tolerance", 24)
    n = 0
    for y in range(max(0, y0), min(im.size[1], y1)):
        for x in range(max(0, x0), min(im.size[0], x1)):
            p = rgb.getpixel((x, y))
            if abs(p[0] - r) <= tol and abs(p[1] - g) <= tol and abs(p[2] - b) <= tol:
                n += 1
    out["near"] = n
print(json.dumps(out))
`;

let dir;

/** Writes the PNG (base64 or bytes) to a file and reads it back with Pillow. */
export function readPng(png, query = null) {
  dir ??= scratchDir("velto-pil-");
  const file = path.join(dir, `${Date.now()}-${Math.random().toString(16).slice(2)}.png`);
  writeFileSync(file, typeof png === "string" ? Buffer.from(png, "base64") : png);
  return JSON.parse(
    execFileSync(PYTHON, ["-c", SCRIPT, file, JSON.stringify(query)], { encoding: "utf8" }),
  );
}

export const hex = (colour) => [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
