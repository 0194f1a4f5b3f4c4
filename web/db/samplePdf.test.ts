import { execFileSync } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildSamplePdf, PAGE_COUNT_ERROR } from "./samplePdf";

let dir = "";
const files: Record<number, string> = {};

beforeAll(async () => {
  dir = await mkdtemp(path.join(tmpdir(), "velto-sample-"));
  for (const count of [12, 13]) {
    files[count] = path.join(dir, `sample-${count}.pdf`);
    await writeFile(files[count], buildSamplePdf(count));
  }
});
afterAll(async () => {
  await rm(dir, { recursive: true, force: true });
});

const run = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: "utf8" });

describe("buildSamplePdf", () => {
  it("is a well-formed PDF that qpdf accepts", () => {
    expect(run("qpdf", "--check", files[12]!)).toMatch(/No syntax or stream encoding errors/);
  });

  it("has 12 letter pages by default", () => {
    const info = run("pdfinfo", files[12]!);
    expect(info).toMatch(/^Pages:\s+12$/m);
    expect(info).toMatch(/^Page size:\s+612 x 792 pts/m);
    expect(Buffer.from(buildSamplePdf()).equals(Buffer.from(buildSamplePdf(12)))).toBe(true);
  });

  it("shows section 1 again on page 13 of 13, numbered 13", () => {
    const page = run("pdftotext", "-f", "13", "-l", "13", "-layout", files[13]!, "-");
    expect(page).toContain("VELTO RESEARCH NOTES");
    expect(page).toContain("SECTION 13");
    expect(page).toContain("A Model for Active Reading");
    expect(page).toContain("13 / 13");
    expect(page).toContain("Figure 13. Reading state combines");
  });

  it("writes 30 objects with a table of 31 entries pointing at their obj lines", () => {
    const text = Buffer.from(buildSamplePdf(12)).toString("latin1");
    expect(text.startsWith("%PDF-1.4\n")).toBe(true);
    const start = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
    expect(text.slice(start, start + 4)).toBe("xref");
    const table = text.slice(start).split("\n");
    expect(table[1]).toBe("0 31");
    expect(table[2]).toBe("0000000000 65535 f ");
    for (let n = 1; n <= 30; n++) {
      const entry = table[2 + n]!;
      expect(entry).toMatch(/^\d{10} 00000 n $/);
      const offset = Number(entry.slice(0, 10));
      expect(text.slice(offset, offset + `${n} 0 obj\n`.length)).toBe(`${n} 0 obj\n`);
    }
    expect(table[33]).toBe("trailer");
    expect(text.match(/^\d+ 0 obj$/gm)).toHaveLength(30);
  });

  it.each([0, 1.5, -3, Number.NaN, 2 ** 53])("refuses page count %s", (count) => {
    expect(() => buildSamplePdf(count)).toThrow(new RangeError(PAGE_COUNT_ERROR));
  });
});
