// After a PDF is imported: build its thumbnail packs in the background, store
// the pack blobs and record them on the document, only if the document still
// has that source and is not in the trash. Failures are never reported: the
// organizer renders thumbnails from the PDF instead.
import { isSha256 } from "../../db/hash";
import { storeDatabase } from "../../store/services";
import type { StoreDocument } from "../../store/types";
import { useVelStore } from "../../store/useVelStore";
import type { ThumbnailPacks } from "../model/thumbnailPackReader";
import { buildThumbnailPacks } from "../model/thumbnailPacks";

export async function buildThumbnailPacksForDocument(
  doc: StoreDocument,
  blob: Blob,
): Promise<void> {
  const sha256 = doc.sourceSha256;
  const current = doc.thumbnailPacks as Partial<ThumbnailPacks> | undefined;
  if (doc.kind !== "pdf" || !isSha256(sha256) || current?.pdfSha256 === sha256) return;
  try {
    const packs = await buildThumbnailPacks(blob);
    if (packs.length === 0) return;
    const db = storeDatabase();
    const written = await db.transaction("rw", db.documents, db.blobs, async () => {
      const row = await db.documents.get(doc.id);
      if (!row || row.sourceSha256 !== sha256 || row.trashedAt) return null;
      for (const pack of packs) {
        if (!(await db.blobs.get(pack.sha256))) {
          await db.blobs.put({ sha256: pack.sha256, blob: pack.blob });
        }
      }
      const stored = typeof row.updatedAt === "number" ? row.updatedAt : 0;
      const next = {
        ...row,
        thumbnailPacks: { pdfSha256: sha256, batches: packs.map((pack) => pack.sha256) },
        updatedAt: Math.max(Date.now(), stored + 1),
        syncState: row.syncState === "local-only" ? "local-only" : "unsynced",
      };
      await db.documents.put(next);
      return next;
    });
    if (!written) return;
    const { thumbnailPacks, updatedAt, syncState } = written;
    // The library has no document-update action yet; only this document's new fields change.
    useVelStore.setState((state) => ({
      documents: state.documents.map((d) =>
        d.id === doc.id && d.sourceSha256 === sha256
          ? { ...d, thumbnailPacks, updatedAt, syncState }
          : d,
      ),
    }));
  } catch {
    // The document keeps its old packs.
  }
}
