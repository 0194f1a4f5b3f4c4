// A document's source file for a bundle: the stored blob (a PDF checked
// against its hash), else a download from the sync server, else a PDF put
// together from the cached chunks of its ranged reads.
import { isSha256, sha256Hex } from "../db/hash";
import { assemblePdf, cachedPdfLength, PDF_HASH_MISMATCH } from "../db/chunkCache";
import { mainDatabase } from "../db/database";
import { withQuotaRecovery } from "../db/quotaRecovery";
import type { VeltoDB } from "../db/schema";
import { downloadDocumentBlob } from "../sync/model/blobDownload";
import { sessionGuard } from "../sync/model/sessionGuard";
import { accountKey, readAuthToken } from "./appSettings";
import type { WorkspaceSettingsSlice as WorkspaceSettings } from "./types";

export const WORKSPACE_MISSING = "工作区不存在";
export const PDF_NEEDS_NETWORK = "请联网下载完整的 PDF";

type Value = Record<string, unknown>;

export interface SourceContext {
  db: VeltoDB;
  settings: WorkspaceSettings;
  activeWorkspaceId: string | null;
}

export const isSyncConfigured = (settings: WorkspaceSettings) =>
  settings.syncEnabled && settings.serverUrl.trim() !== "";

const foreign = (record: Value | undefined, account: string | undefined) =>
  typeof record?.ownerAccountId === "string" &&
  record.ownerAccountId !== "" &&
  record.ownerAccountId !== account;

/** Fails while an account switch is under way or when the document is another account's. */
export async function assertAccountScope(context: SourceContext, docId?: string): Promise<void> {
  const { db, settings } = context;
  if (db !== mainDatabase()) return;
  if (sessionGuard().hasPendingSessionEnd()) throw new Error(WORKSPACE_MISSING);
  if (docId === undefined) return;
  const account = accountKey(settings);
  const doc = (await db.documents.get(docId)) as Value | undefined;
  const parent =
    typeof doc?.parentWorkspaceId === "string"
      ? ((await db.documents.get(doc.parentWorkspaceId)) as Value | undefined)
      : undefined;
  if (foreign(doc, account) || foreign(parent, account)) throw new Error(WORKSPACE_MISSING);
}

const transferSettings = (settings: WorkspaceSettings) => ({
  serverUrl: settings.serverUrl,
  authToken: readAuthToken(settings),
  ...(settings.accountId ? { accountId: settings.accountId } : {}),
});

/** A workspace resource's file: the stored blob, else (sync configured) a download. */
export async function getResourceBlob(
  context: SourceContext,
  hash: string,
  workspaceId: string,
  label: string,
): Promise<Blob | undefined> {
  const local = ((await context.db.blobs.get(hash)) as { blob?: Blob } | undefined)?.blob;
  if (local || !isSyncConfigured(context.settings)) return local;
  return downloadDocumentBlob(transferSettings(context.settings), hash, undefined, {
    documentId: workspaceId,
    name: label,
  });
}

/** The source of the document, or undefined when it has none that can be had. */
export async function getDocumentSourceBlob(
  context: SourceContext,
  doc: Value,
  onDownloading?: (downloading: boolean) => void,
): Promise<Blob | undefined> {
  const { db, settings } = context;
  const id = String(doc.id);
  await assertAccountScope(context, id);
  const raw = typeof doc.sourceSha256 === "string" ? doc.sourceSha256 : "";
  if (!raw) return undefined;
  const hash = raw.toLowerCase();
  const pdf = doc.kind === "pdf";
  const local = ((await db.blobs.get(hash)) as { blob?: Blob } | undefined)?.blob;
  if (local) {
    if (pdf && isSha256(raw) && (await sha256Hex(await local.arrayBuffer())) !== raw)
      throw new Error(PDF_HASH_MISMATCH);
    return local;
  }
  if (isSyncConfigured(settings)) {
    if (pdf) onDownloading?.(true);
    try {
      return await downloadDocumentBlob(transferSettings(settings), hash, undefined, {
        documentId: id,
        name: String(doc.title ?? ""),
        pdf,
      });
    } finally {
      if (pdf) onDownloading?.(false);
    }
  }
  if (!pdf) return undefined;
  const length = await cachedPdfLength(db, hash);
  if (length === undefined) return undefined;
  // Offline: only what the chunk cache holds; a gap cannot be fetched.
  const blob = await assemblePdf(db, hash, length, async () => {
    throw new Error(PDF_NEEDS_NETWORK);
  });
  await assertAccountScope(context, id);
  await withQuotaRecovery(() => db.blobs.put({ sha256: hash, blob }), {
    db,
    activeWorkspaceId: context.activeWorkspaceId,
  });
  return blob;
}
