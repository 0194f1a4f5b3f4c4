import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { checkZipArchive, readZipDirectory, ZipGuardError } from "./zipGuard";

let dir = "";
const bytes = (name: string) => new Uint8Array(readFileSync(join(dir, name)));

beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), "velto-zips-"));
  execFileSync("python3", [join(import.meta.dirname, "testdata/hostile_zips.py"), dir]);
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

describe("ZIP archive checks", () => {
  it("passes sound archives with their entries", async () => {
    const entries = await checkZipArchive(bytes("sound.zip"));
    expect(entries.map((e) => [e.name, e.size])).toEqual([
      ["word/document.xml", 1300],
      ["a/b.txt", 5],
    ]);
    expect((await checkZipArchive(bytes("stored.zip")))[0]).toMatchObject({ method: 0, size: 11 });
  });

  it.each([
    ["declares-4gib.zip", /declares/],
    ["ratio.zip", /expands more than 200 times/],
    ["too-many.zip", /more than 10000 entries/],
    ["path-like.zip", /path-like/],
    ["backslash.zip", /path-like/],
    ["absolute.zip", /path-like/],
    ["duplicate.zip", /duplicate/],
    ["not-a-zip.zip", /end of central directory/],
  ])("refuses %s from its directory alone", (name, why) => {
    expect(() => readZipDirectory(bytes(name))).toThrow(why);
  });

  it.each([
    ["lying-entry.zip", /inflates past its size/],
    ["short-entry.zip", /shorter than declared/],
  ])("refuses %s while inflating", async (name, why) => {
    expect(() => readZipDirectory(bytes(name))).not.toThrow();
    const failure = await checkZipArchive(bytes(name)).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ZipGuardError);
    expect(String(failure)).toMatch(why);
  });
});
