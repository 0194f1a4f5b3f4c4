import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { emptyBoardContent, type BoardContent } from "../../core/boardContent";
import { DEFAULT_LAYERS } from "../../core/layers";
import {
  attachmentOf,
  escapeMarkdownTitle,
  markdownBundleFiles,
  writeMarkdownBundle,
} from "./markdownBundle";
import { scratchDir } from "../../tests/scratchDir";

const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const PNG = "data:image/png;base64,iVBORw0KGgo=";
const base = { targetId: "board:doc-1", createdAt: 1 };
const box = { x: 0, y: 0, width: 10, height: 10 };

const content: BoardContent = {
  ...emptyBoardContent(),
  notes: [
    { ...base, ...box, id: "n1", updatedAt: 1, collapsed: false, content: "$E=mc^2$ 与 **重点**" },
  ],
  clips: [
    {
      ...base,
      ...box,
      id: "c1",
      imageDataUrl: PNG,
      sourceDocId: "pdf-1",
      sourcePage: 3,
      sourceRect: { minX: 0, minY: 0, maxX: 1, maxY: 1 },
    },
  ],
  images: [
    { ...base, ...box, id: "i1", imageDataUrl: "data:image/../../x;base64,AAAA" },
    { ...base, ...box, id: "i2", imageDataUrl: "https://example.com/a.png" },
    { ...base, ...box, id: "i3", imageDataUrl: "data:image/svg+xml;base64,PHN2Zy8+" },
  ],
  docRefs: [
    {
      ...base,
      ...box,
      id: "d1",
      updatedAt: 1,
      docId: "doc-2",
      titleSnapshot: "a*b_[c]\n<d>",
      previewMode: "fit",
    },
  ],
  pageFrames: [{ ...base, id: "f1", docId: "pdf-1", page: 5, x: 0, y: 0, w: 1, h: 1, z: 0 }],
};

describe("Markdown bundle", () => {
  it.each([
    ["data:image/png;base64,AA", "png"],
    ["data:image/jpeg;base64,AA", "jpg"],
    ["data:image/svg+xml;base64,AA", "svg"],
    ["data:image/vnd.microsoft.icon;base64,AA", "ico"],
    ["data:image/../../x;base64,AA", undefined],
    ["data:image/a..b;base64,AA", undefined],
    ["data:image/.png;base64,AA", undefined],
    ["data:image/png/x;base64,AA", undefined],
    ["https://example.com/a.png", undefined],
  ])("%s gives the extension %s", (url, ext) => {
    expect(attachmentOf(url)?.ext).toBe(ext);
  });

  it("numbers a lone clip from page 3 as clip-p3-1", () => {
    const files = markdownBundleFiles(
      { ...emptyBoardContent(), clips: content.clips },
      DEFAULT_LAYERS,
      [],
      "画布",
    );
    expect(files.attachments.map((a) => a.path)).toEqual(["attachments/clip-p3-1.png"]);
  });

  it("escapes titles in lists", () => {
    expect(escapeMarkdownTitle("a*b_[c]\n<d>\\`{}")).toBe("a\\*b\\_\\[c\\] \\<d\\>\\\\\\`\\{\\}");
  });

  it("holds notes.md and the safe attachments only, read by unzip and Python's zipfile", async () => {
    const files = markdownBundleFiles(
      content,
      DEFAULT_LAYERS,
      [{ id: "pdf-1", title: "讲义_1", kind: "pdf" }],
      "我的\n画布",
    );
    const dir = scratchDir("markdown-bundle-");
    const path = join(dir, "b.zip");
    writeFileSync(path, await writeMarkdownBundle(files));
    expect(execFileSync("unzip", ["-t", path], { encoding: "utf8" })).toMatch(/No errors detected/);
    const listing = JSON.parse(
      execFileSync(
        PYTHON,
        [
          "-c",
          "import sys,zipfile,json;z=zipfile.ZipFile(sys.argv[1]);print(json.dumps({i.filename:z.read(i).decode('utf8','replace') for i in z.infolist() if not i.is_dir()}))",
          path,
        ],
        { encoding: "utf8" },
      ),
    ) as Record<string, string>;
    expect(Object.keys(listing).sort()).toEqual([
      "attachments/clip-p3-4.png",
      "attachments/image-3.svg",
      "notes.md",
    ]);
    expect(listing["attachments/image-3.svg"]).toBe("<svg/>");
    expect(listing["notes.md"]).toBe(
      [
        "# 我的 画布",
        "笔迹 0 · 笔记 1 · 附件 2",
        "## 1 · board:doc-1\n\n$E=mc^2$ 与 **重点**",
        "## 文档引用\n- a\\*b\\_\\[c\\] \\<d\\>",
        "## PDF 页框\n- 讲义\\_1 · 第 5 页 · pdf-1",
        "## 附件\n![image](attachments/image-3.svg)\n![clip-p3](attachments/clip-p3-4.png)",
      ].join("\n\n") + "\n",
    );
  });
});
