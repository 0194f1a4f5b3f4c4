import { describe, expect, it } from "vitest";
import {
  collectDroppedEntries,
  isImportableFile,
  mediaKindOfFile,
  planImportFromEntries,
  planImportFromFiles,
  type DataTransferItemLike,
  type FileEntryLike,
  type NamedFile,
} from "./importPlan";

const file = (name: string, type = "", webkitRelativePath = ""): NamedFile => ({
  name,
  type,
  webkitRelativePath,
});

function fileEntry(f: NamedFile): FileEntryLike<NamedFile> {
  return { isFile: true, isDirectory: false, name: f.name, file: (ok) => ok(f) };
}

/** A directory whose reader hands out its children two at a time, like Chromium's batches. */
function dirEntry(name: string, children: FileEntryLike<NamedFile>[]): FileEntryLike<NamedFile> {
  return {
    isFile: false,
    isDirectory: true,
    name,
    createReader() {
      let at = 0;
      return {
        readEntries(ok) {
          const batch = children.slice(at, at + 2);
          at += batch.length;
          setTimeout(() => ok(batch), 0);
        },
      };
    },
  };
}

describe("file kinds", () => {
  it.each([
    [file("IMG.JPG"), "image", true],
    [file("clip.MOV"), "video", true],
    [file("sound.ogg", "audio/ogg"), "video", true],
    [file("blob", "video/mp4"), "video", true],
    [file("scan", "image/heic"), "image", true],
    [file("paper", "application/pdf"), null, true],
    [file("Slides.PPTX"), null, true],
    [file("old.ppt"), null, true],
    [file("letter.Docx"), null, true],
    [file("notes.txt", "text/plain"), null, false],
    [file("backup.velto"), null, false],
    [file("archive.pdf.zip"), null, false],
  ] as const)("%o is media %s, importable %s", (f, kind, importable) => {
    expect(mediaKindOfFile(f)).toBe(kind);
    expect(isImportableFile(f)).toBe(importable);
  });
});

describe("import plans", () => {
  it("plans a dropped folder: documents kept, other files and backups inside skipped", async () => {
    const a = file("a.pdf");
    const deep = file("deep.png");
    const dropped = collectDroppedEntries<NamedFile>({
      files: [],
      items: [
        {
          kind: "file",
          getAsFile: () => null,
          webkitGetAsEntry: () =>
            dirEntry("Papers", [
              fileEntry(a),
              fileEntry(file("notes.txt")),
              fileEntry(file("backup.velto")),
              dirEntry("Figures", [fileEntry(deep)]),
              dirEntry("Empty", []),
            ]),
        },
      ],
    });
    expect(dropped.hasFolders).toBe(true);
    const plan = await planImportFromEntries(dropped);
    expect(plan.items).toEqual([
      { file: a, groupName: "Papers", groupPath: ["Papers"] },
      { file: deep, groupName: "Papers", groupPath: ["Papers", "Figures"] },
    ]);
    expect(plan.skippedNonDocuments).toBe(2);
    expect(plan.folderNames).toEqual(["Papers"]);
    expect(plan.hasFolders).toBe(true);
  });

  it("takes a backup dropped at the top level", async () => {
    const backup = file("backup.velto");
    const dropped = collectDroppedEntries<NamedFile>({
      files: [backup],
      items: [{ kind: "file", getAsFile: () => backup, webkitGetAsEntry: () => fileEntry(backup) }],
    });
    expect(dropped.hasFolders).toBe(false);
    const plan = await planImportFromEntries(dropped);
    expect(plan).toEqual({
      items: [{ file: backup, groupName: null, groupPath: [] }],
      skippedNonDocuments: 0,
      folderNames: [],
      hasFolders: false,
    });
  });

  it("plans chosen files by their relative paths", () => {
    const files = [
      file("a.pdf", "", "Course/Week 1/a.pdf"),
      file("b.velto", "", "Course/b.velto"),
      file("c.docx", "", "Other//c.docx"),
      file("loose.pdf"),
      file("loose.velto"),
    ];
    const plan = planImportFromFiles(files);
    expect(plan.items.map((i) => [i.file.name, i.groupName, i.groupPath])).toEqual([
      ["a.pdf", "Course", ["Course", "Week 1"]],
      ["c.docx", "Other", ["Other"]],
      ["loose.pdf", null, []],
      ["loose.velto", null, []],
    ]);
    expect(plan.skippedNonDocuments).toBe(1);
    expect(plan.folderNames).toEqual(["Course", "Other"]);
    expect(plan.hasFolders).toBe(true);
  });

  it("falls back to the file list when items offer no entries, and drops non-file items", () => {
    const f = file("a.pdf", "", "Box/a.pdf");
    const noEntries = collectDroppedEntries<NamedFile>({
      files: [f],
      items: [{ kind: "file", getAsFile: () => f }],
    });
    expect(noEntries).toEqual({ entries: [{ file: f }], hasFolders: true });

    const text: DataTransferItemLike<NamedFile> = {
      kind: "string",
      getAsFile: () => null,
      webkitGetAsEntry: () => null,
    };
    const fromPosition: DataTransferItemLike<NamedFile> = {
      kind: "file",
      getAsFile: () => null,
      webkitGetAsEntry: () => null,
    };
    const mixed = collectDroppedEntries<NamedFile>({ files: [f, f], items: [text, fromPosition] });
    expect(mixed.entries).toEqual([{ file: f }]);
  });
});
