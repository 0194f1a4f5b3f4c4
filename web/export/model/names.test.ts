import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { safeFileName, uniqueFileName } from "./fileName";
import { workspaceEntryName, zipResults } from "./zipPackaging";

const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
import { pagesForScope, parsePageRange, rangePages } from "./pageRange";
import { scratchDir } from "../../tests/scratchDir";

describe("file names", () => {
  it.each([
    ["报告", "报告"],
    ['a<b>c:d"e/f\\g|h?i*j', "a_b_c_d_e_f_g_h_i_j"],
    ["../../etc/passwd", ".._.._etc_passwd"],
    ["tab\there\u0000", "tab_here_"],
    [" ... . ", "Velto"],
    ["title. . ", "title"],
    ["", "Velto"],
    ["字".repeat(150), "字".repeat(100)],
  ])("%j becomes %j", (title, stem) => {
    const name = safeFileName(title);
    expect(name).toBe(stem);
    // Node's path reading finds no directory part in it.
    expect(name.includes("/") || name.includes("\\")).toBe(false);
  });

  it("numbers repeated names from the first free number, case-insensitively", () => {
    const used = new Set<string>();
    const names = [
      "报告.pdf",
      "报告 (2).pdf",
      "报告.pdf",
      "Notes.PDF",
      "notes.pdf",
      "g/a.pdf",
      "g/a.pdf",
    ];
    expect(names.map((n) => uniqueFileName(n, used))).toEqual([
      "报告.pdf",
      "报告 (2).pdf",
      "报告 (3).pdf",
      "Notes.PDF",
      "notes (2).pdf",
      "g/a.pdf",
      "g/a (2).pdf",
    ]);
  });
});

describe("page ranges", () => {
  // [text, page count, dialog result, engine pages]
  const cases: [string, number, number[] | string, number[]][] = [
    ["1, 3-5, 12", 12, [1, 3, 4, 5, 12], [1, 3, 4, 5, 12]],
    ["1，3~4 7", 10, [1, 3, 4, 7], [1, 3, 4, 7]],
    ["2–3", 10, [2, 3], [2, 3]],
    ["3 - 5", 10, "无法识别「-」", [3, 5]],
    ["5-3", 10, "无效范围「5-3」", [3, 4, 5]],
    ["0", 10, "无效范围「0」", [1]],
    ["1,12", 10, "超出总页数 10", [1, 10]],
    ["9-7, 2, x", 10, "无效范围「9-7」", [2, 7, 8, 9]],
    ["", 10, [], []],
    ["40", 0, [40], []],
  ];
  it.each(cases)("%j of %i pages", (text, count, dialog, engine) => {
    const parsed = parsePageRange(text, count);
    if (typeof dialog === "string") expect(parsed).toEqual({ pages: [], error: dialog });
    else expect(parsed).toEqual({ pages: dialog });
    expect(rangePages(text, count)).toEqual(engine);
  });

  it("exports exactly the pages the dialog accepted", () => {
    for (const [text, count, dialog] of cases)
      if (typeof dialog !== "string" && count > 0) expect(rangePages(text, count)).toEqual(dialog);
  });

  it.each([
    ["all", {}, 4, [1, 2, 3, 4]],
    ["current", { currentPage: 15 }, 12, [12]],
    ["current", { currentPage: 0 }, 12, [1]],
    ["current", { currentPage: 3 }, 0, []],
    ["selected", { selectedPages: [4, 2, 2, 9, 0] }, 5, [2, 4]],
    ["range", { range: "9-7, 2, x" }, 10, [2, 7, 8, 9]],
    ["annotated", { hasContent: (p: number) => p % 2 === 0 }, 5, [2, 4]],
  ] as const)("scope %s %j of %i pages", (pageScope, extra, count, pages) => {
    expect(pagesForScope(count, { pageScope, ...extra })).toEqual(pages);
  });
});

describe("ZIP packaging", () => {
  const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: "utf8" });

  it("numbers repeated names from 2 and passes unzip -t and Python's zipfile", async () => {
    const file = (name: string, text: string) => ({
      name,
      blob: new Blob([text], { type: "application/pdf" }),
    });
    const zip = await zipResults(
      [
        file("报告.pdf", "a"),
        file("报告 (2).pdf", "b"),
        file("报告.pdf", "c"),
        file("报告.PDF", "d"),
        file("组/报告.pdf", "e"),
      ],
      "文件夹:一",
    );
    expect(zip.name).toBe("文件夹_一.zip");
    const dir = scratchDir("zip-names-");
    const path = join(dir, zip.name);
    writeFileSync(path, new Uint8Array(await zip.blob.arrayBuffer()));
    expect(run("unzip", ["-t", path])).toMatch(/No errors detected/);
    const listing = run(PYTHON, [
      "-c",
      "import sys,zipfile,json;z=zipfile.ZipFile(sys.argv[1]);print(json.dumps([[i.filename,z.read(i).decode(),i.compress_type] for i in z.infolist() if not i.is_dir()]))",
      path,
    ]);
    expect(JSON.parse(listing)).toEqual([
      ["报告.pdf", "a", 8],
      ["报告 (2).pdf", "b", 8],
      ["报告 (3).pdf", "c", 8],
      ["报告 (4).PDF", "d", 8],
      ["组/报告.pdf", "e", 8],
    ]);
  });

  it.each([
    ["报告", undefined, "报告.pdf"],
    ["讲义.pdf", "第一章", "第一章/讲义.pdf"],
    ["../x", "a/b", "a_b/.._x.pdf"],
    ["...", undefined, "Velto.pdf"],
  ])("workspace entry of %s in %s is %s", (label, group, name) => {
    expect(workspaceEntryName(label, group)).toBe(name);
  });
});
