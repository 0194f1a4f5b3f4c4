// Several exported files as one ZIP, and the file names inside a workspace ZIP.
import JSZip from "jszip";
import type { ExportResult } from "./exportPdf";
import { safeFileName, uniqueFileName } from "./fileName";

export const EMPTY_WORKSPACE = "工作区暂无可导出的资料或画布";

/** One ZIP (DEFLATE) of the results; a repeated name takes the first free "name (n).ext". */
export async function zipResults(
  results: readonly ExportResult[],
  zipName: string,
): Promise<ExportResult> {
  const zip = new JSZip();
  const used = new Set<string>();
  for (const r of results) zip.file(uniqueFileName(r.name, used), r.blob);
  const bytes = await zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
  return {
    name: `${safeFileName(zipName)}.zip`,
    blob: new Blob([bytes as BlobPart], { type: "application/zip" }),
  };
}

/** "组/资料.pdf" inside a group, else "资料.pdf"; both parts safe, never a path of their own. */
export function workspaceEntryName(label: string, groupName?: string): string {
  const file = `${safeFileName(label).replace(/\.pdf$/i, "") || "Velto"}.pdf`;
  return groupName !== undefined ? `${safeFileName(groupName)}/${file}` : file;
}
