// Presentations become PDFs on the sync server's conversion endpoint: one
// request with its error mapping. Never throws; every failure comes back as a
// code and a message for the import to show. Loaded on demand.
import { normalizeServerUrl, withDeadline } from "../../sync/model/http";

export const PPT_TYPE = "application/vnd.ms-powerpoint";
export const PPTX_TYPE =
  "application/vnd.openxmlformats-officedocument.presentationml.presentation";
const OCTET_STREAM = "application/octet-stream";
const KNOWN_TYPES = new Set([PPT_TYPE, PPTX_TYPE, OCTET_STREAM]);

/** A conversion may take minutes on a large deck, but a silent server must not hold the import forever. */
export const PPTX_DEADLINE_MS = 240_000;

export const PPTX_BAD_SERVER = "课件转换服务地址无效，请检查同步服务器设置。";
export const PPTX_OFFLINE = "无法连接到课件转换服务，请检查网络，或先将课件导出为 PDF 后导入。";
export const PPTX_NOT_IMPLEMENTED = "当前服务端未启用 PPTX 转换引擎，请先将课件导出为 PDF 后导入。";
export const PPTX_TOO_LARGE = "课件超过转换服务的大小限制，请压缩文件或将课件导出为 PDF 后导入。";
export const PPTX_UNCONVERTIBLE = "无法转换此课件，请检查文件是否完整，或将课件导出为 PDF 后导入。";
export const pptxFailed = (status: number) =>
  `课件转换失败（${status}），请重试或将课件导出为 PDF 后导入。`;

export type PptxResult =
  | { readonly ok: true; readonly blob: Blob; readonly converter?: string }
  | {
      readonly ok: false;
      readonly code: "OFFLINE" | "NOT_IMPLEMENTED" | "ERROR";
      readonly message: string;
    };

export interface PptxOptions {
  readonly serverUrl?: string;
  readonly authToken?: string;
  readonly onProgress?: (percent: number) => void;
  /** How long the whole request may take. */
  readonly deadlineMs?: number;
}

/** The type the file is sent as: its own when known, else by its name. */
export function presentationType(file: Pick<File, "name" | "type">): string {
  if (KNOWN_TYPES.has(file.type)) return file.type;
  return file.name.toLowerCase().endsWith(".ppt") ? PPT_TYPE : PPTX_TYPE;
}

function pageHttpOrigin(): string {
  const origin = globalThis.location?.origin;
  return origin && /^https?:\/\//.test(origin) ? origin : "";
}

const report = (onProgress: PptxOptions["onProgress"], percent: number) => {
  try {
    onProgress?.(percent);
  } catch {
    // a failing progress view does not stop the conversion
  }
};

const isPdf = (type: string | null) => /^application\/pdf\s*(;|$)/i.test(type ?? "");

export async function convertPptxToPdf(file: File, options: PptxOptions = {}): Promise<PptxResult> {
  let base = "";
  const given = options.serverUrl?.trim();
  if (given) {
    try {
      base = normalizeServerUrl(given);
    } catch {
      return { ok: false, code: "ERROR", message: PPTX_BAD_SERVER };
    }
  } else {
    base = pageHttpOrigin();
  }
  if (!base) return { ok: false, code: "OFFLINE", message: PPTX_OFFLINE };
  const name = encodeURIComponent(file.name);
  const headers: Record<string, string> = {
    "Content-Type": presentationType(file),
    "X-Filename": name,
  };
  // The token goes only to the server the user configured, never to the page's own origin.
  const token = options.authToken?.trim();
  if (token && given) headers.Authorization = `Bearer ${token}`;
  report(options.onProgress, 0);
  try {
    return await withDeadline(
      null,
      async (signal) => {
        const response = await fetch(`${base}/api/convert/pptx?filename=${name}`, {
          method: "POST",
          body: file,
          headers,
          credentials: "omit",
          redirect: "error",
          cache: "no-store",
          signal,
        });
        const status = response.status;
        if (status === 200 && isPdf(response.headers.get("Content-Type"))) {
          const blob = await response.blob();
          report(options.onProgress, 100);
          const converter = response.headers.get("X-Velto-Converter");
          return { ok: true, blob, ...(converter ? { converter } : {}) } as const;
        }
        void response.body?.cancel().catch(() => {});
        if (status === 404 || status === 405 || status === 501)
          return { ok: false, code: "NOT_IMPLEMENTED", message: PPTX_NOT_IMPLEMENTED } as const;
        if (status === 413) return { ok: false, code: "ERROR", message: PPTX_TOO_LARGE } as const;
        if (status === 422)
          return { ok: false, code: "ERROR", message: PPTX_UNCONVERTIBLE } as const;
        return { ok: false, code: "ERROR", message: pptxFailed(status) } as const;
      },
      options.deadlineMs ?? PPTX_DEADLINE_MS,
    );
  } catch {
    return { ok: false, code: "OFFLINE", message: PPTX_OFFLINE };
  }
}
