// The download step of the workspace view's PDF pane: the source waterfall,
// with the account's token, or for a guest the share's headers.
import type { SourceOpen, SourceSettings } from "../../workspace/model/sourceLoader";
import type { PdfSourceClient } from "../model/pdfBlobSource";

/** A guest's share form carries no token at all; an account's carries its own. */
export function pdfSourceClientOf(settings: SourceSettings): PdfSourceClient {
  if (settings.shareHeaders)
    return { serverUrl: settings.serverUrl, shareHeaders: settings.shareHeaders };
  return {
    serverUrl: settings.serverUrl,
    authToken: settings.authToken,
    ...(settings.accountId ? { accountId: settings.accountId } : {}),
  };
}

// The engine loads with the first download, not with the app.
export const openPdfSource: SourceOpen = async ({ doc, sha256, settings, signal, onProgress }) => {
  const { openPdfSourceWithWaterfall } = await import("../model/pdfBlobSource");
  const answer = await openPdfSourceWithWaterfall(pdfSourceClientOf(settings), {
    docId: doc.id,
    name: doc.title,
    sha256,
    signal,
    onProgress: (p) => onProgress({ loaded: p.loaded, total: p.total, percent: p.percent ?? 0 }),
  });
  return {
    ...(answer.bytes ? { bytes: answer.bytes } : {}),
    ...(answer.rangeTransport ? { rangeTransport: answer.rangeTransport } : {}),
    ...(answer.fallbackDownload ? { fallbackDownload: answer.fallbackDownload } : {}),
  };
};
