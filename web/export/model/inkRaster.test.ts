import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { writeAnnotatedPdf } from "./annotatedPdf";
import { inkFixtureSource, inkFixtureStrokes } from "./testdata/inkFixture";
import { pdfPageGray } from "./testdata/ppm";
import { scratchDir } from "../../tests/scratchDir";

const dir = scratchDir("ink-raster-");
// The same fixture as written by the first vector writer (full-precision cubic curves).
const BEFORE = join(import.meta.dirname, "testdata/ink-before.pdf");

const pixels = (file: string, page: number, stem: string) => pdfPageGray(file, page, stem, 288);

describe("how ink is written", () => {
  it("rasters as the full-precision curves did on plain, rotated and UserUnit pages", async () => {
    const bytes = await writeAnnotatedPdf(await inkFixtureSource(), {
      pages: [1, 2, 3, 4],
      getContent: (p) => ({ strokes: inkFixtureStrokes(p) }),
    });
    const file = join(dir, "now.pdf");
    writeFileSync(file, bytes);
    execFileSync("qpdf", ["--check", file]);
    for (let page = 1; page <= 4; page++) {
      const before = pixels(BEFORE, page, join(dir, `b${page}`));
      const now = pixels(file, page, join(dir, `n${page}`));
      expect([now.w, now.h]).toEqual([before.w, before.h]);
      let inked = 0;
      let far = 0;
      let sum = 0;
      for (let i = 0; i < now.px.length; i++) {
        const d = Math.abs(now.px[i]! - before.px[i]!);
        sum += d;
        if (before.px[i]! < 200) inked++;
        if (d > 64) far++;
      }
      // Only edge pixels may shade differently, and only a little.
      expect(inked, `page ${page} has ink`).toBeGreaterThan(20_000);
      expect(far / inked, `page ${page} pixels far off`).toBeLessThan(0.002);
      expect(sum / now.px.length, `page ${page} mean difference`).toBeLessThan(0.2);
    }
  });

  it("puts a page's ink in one compressed form", async () => {
    const bytes = await writeAnnotatedPdf(await inkFixtureSource(), {
      pages: [1],
      getContent: (p) => ({ strokes: inkFixtureStrokes(p) }),
    });
    const file = join(dir, "form.pdf");
    writeFileSync(file, bytes);
    const json = JSON.parse(
      execFileSync("qpdf", ["--json=2", "--json-key=qpdf", file], { encoding: "utf8" }),
    ) as { qpdf: [unknown, Record<string, { stream?: { dict: Record<string, unknown> } }>] };
    const forms = Object.values(json.qpdf[1]).filter(
      (o) => o.stream?.dict["/Subtype"] === "/Form" && o.stream.dict["/Filter"] === "/FlateDecode",
    );
    expect(forms).toHaveLength(1);
  });
});
