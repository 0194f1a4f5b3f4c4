import "fake-indexeddb/auto";
import { beforeEach, describe, expect, it } from "vitest";
import { freshStore } from "../store/testSupport";
import { useVelStore } from "../store/useVelStore";
import type { ResourceGroup } from "../workspace/model/types";
import {
  GROUP_MISSING,
  UNREADABLE,
  WORKSPACE_MISSING,
  importFilesIntoWorkspace,
  importSummaryText,
  type BatchImportResult,
  type FolderScan,
} from "./batchImport";

const store = () => useVelStore.getState();
const pdf = (name: string, body: string) =>
  new File([`%PDF-1.4 ${body}`], name, { type: "application/pdf" });
// What the shell's quiet import makes of a PDF; an empty file reads as nothing.
const item = (file: File, groupPath: string[] = []) => ({ file, groupName: null, groupPath });
const prepareSource = async (file: File) =>
  file.size === 0 ? null : { kind: "pdf" as const, title: file.name, blob: file };

beforeEach(async () => {
  await freshStore([]);
});

const groupsOf = (id: string) =>
  ((store().documents.find((d) => d.id === id)!.workspace as { groups?: ResourceGroup[] }).groups ??
    []) as ResourceGroup[];

describe("importFilesIntoWorkspace", () => {
  it("mirrors the folders, imports equal content once and counts backups as unsupported", async () => {
    const ws = (await store().createWorkspace("课程", null)).id;
    const progress: string[] = [];
    const scan: FolderScan = {
      items: [
        item(pdf("一.pdf", "one"), ["A"]),
        item(pdf("二.pdf", "two"), ["A"]),
        item(pdf("一副本.pdf", "one"), ["B"]),
        item(new File(["PK"], "备份.velto")),
      ],
      skippedNonDocuments: 1,
    };
    const result = await importFilesIntoWorkspace(ws, scan, {
      prepareSource,
      onProgress: (done, total) => progress.push(`${done}/${total}`),
    });
    expect(result).toMatchObject({
      imported: 2,
      groupCount: 1,
      skippedNonDocuments: 2,
      skippedDuplicates: 1,
      failures: [],
    });
    expect(importSummaryText(result)).toBe(
      "已导入 2 份资料至 1 个文件夹（跳过 2 个不支持的文件、1 份重复资料）",
    );
    // Groups are made before any file, so B exists although it received nothing.
    expect(groupsOf(ws).map((g) => g.name)).toEqual(["A", "B"]);
    expect(progress).toEqual(["0/3", "1/3", "2/3", "3/3"]);

    // A second run finds everything known already and reuses the groups.
    const again = await importFilesIntoWorkspace(ws, scan, { prepareSource });
    expect(again).toMatchObject({ imported: 0, skippedDuplicates: 3 });
    expect(groupsOf(ws).map((g) => g.name)).toEqual(["A", "B"]);
  });

  it("records a file that cannot be prepared and goes on with the others", async () => {
    const ws = (await store().createWorkspace("课程", null)).id;
    const result = await importFilesIntoWorkspace(
      ws,
      {
        items: [
          item(new File([], "空.pdf", { type: "application/pdf" })),
          item(pdf("好.pdf", "ok")),
        ],
        skippedNonDocuments: 0,
      },
      { prepareSource },
    );
    expect(result.imported).toBe(1);
    expect(result.failures).toEqual([{ fileName: "空.pdf", message: UNREADABLE }]);
    expect(result.firstResource?.kind).toBe("pdf");
  });

  it.each([
    { name: "a missing workspace", workspace: "nope", target: null, message: WORKSPACE_MISSING },
    { name: "a missing target group", workspace: "", target: "nope", message: GROUP_MISSING },
  ])("fails for $name", async ({ workspace, target, message }) => {
    const ws = workspace || (await store().createWorkspace("课程", null)).id;
    await expect(
      importFilesIntoWorkspace(
        ws,
        { items: [item(pdf("一.pdf", "one"))], skippedNonDocuments: 0 },
        { prepareSource, targetGroupId: target },
      ),
    ).rejects.toThrow(message);
  });
});

describe("importSummaryText", () => {
  const result = (fields: Partial<BatchImportResult>): BatchImportResult => ({
    imported: 0,
    groupCount: 0,
    skippedNonDocuments: 0,
    skippedDuplicates: 0,
    failures: [],
    firstResource: null,
    ...fields,
  });
  it.each([
    [{}, "文件夹中没有可导入的资料"],
    [{ skippedNonDocuments: 3 }, "未导入新资料（跳过 3 个不支持的文件）"],
    [{ imported: 4 }, "已导入 4 份资料"],
    [
      { imported: 1, failures: [{ fileName: "a", message: "x" }], skippedDuplicates: 2 },
      "已导入 1 份资料（跳过 2 份重复资料；1 份导入失败）",
    ],
    [{ failures: [{ fileName: "a", message: "x" }] }, "未导入新资料（1 份导入失败）"],
  ] as const)("%j reads %s", (fields, text) => {
    expect(importSummaryText(result(fields))).toBe(text);
  });
});
