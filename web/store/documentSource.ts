// A document's source file for copies and exports: the copy on this device,
// else, with sync configured, the server's (downloaded and kept here).
import { downloadDocumentBlob } from "../sync/model/blobDownload";
import { readAuthToken, type WorkspaceSettings } from "./appSettings";
import { storeDatabase } from "./services";

export interface SourceRecord {
  readonly id?: unknown;
  readonly title?: unknown;
  readonly kind?: unknown;
  readonly sourceSha256?: unknown;
}

/** Told true before and false after a PDF is fetched from the server. */
export type OnSourceDownload = (downloading: boolean) => void;

export async function documentSourceBlob(
  doc: SourceRecord,
  settings: Pick<WorkspaceSettings, "syncEnabled" | "serverUrl" | "authToken" | "accountId">,
  onDownloading?: OnSourceDownload,
): Promise<Blob | undefined> {
  const hash = typeof doc.sourceSha256 === "string" ? doc.sourceSha256.toLowerCase() : "";
  if (!hash) return undefined;
  const row = (await storeDatabase().blobs.get(hash)) as { blob?: unknown } | undefined;
  if (row?.blob instanceof Blob) return row.blob;
  if (!settings.syncEnabled || !settings.serverUrl.trim()) return undefined;
  const pdf = doc.kind === "pdf";
  if (pdf) onDownloading?.(true);
  try {
    return await downloadDocumentBlob(
      {
        serverUrl: settings.serverUrl,
        authToken: readAuthToken(settings),
        ...(settings.accountId ? { accountId: settings.accountId } : {}),
      },
      hash,
      undefined,
      {
        ...(typeof doc.id === "string" ? { documentId: doc.id } : {}),
        name: typeof doc.title === "string" ? doc.title : "",
        pdf,
      },
    );
  } finally {
    if (pdf) onDownloading?.(false);
  }
}
