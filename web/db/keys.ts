// Keys of the `kv` table and of localStorage that the document store owns.
// Keys are kebab-case; a colon separates the fixed part from the variable one.

export const KV_KEYS = {
  settings: "settings",
  lastActiveToolWheel: "last-active-tool-wheel",
  pdfChunkCacheBytes: "pdf-chunk-cache-bytes",
  onDemandCacheRegistry: "onDemandCacheRegistry",
} as const;

export const kvKey = {
  snapshotMeta: (snapshotId: string) => `workspace-snapshot-meta:v1:${snapshotId}`,
  /** Keyed by the SHA-256 (64 hex digits) of the data URL's text. */
  snapshotMedia: (dataUrlSha256: string) => `snapshot-media:${dataUrlSha256}`,
  snapshotDelete: (snapshotId: string) => `snapshot-delete:${snapshotId}`,
  popoutCheckpoint: (winId: string) => `velto:popout-vel:${winId}`,
} as const;

export const STORAGE_KEYS = {
  clipboard: "velto-clipboard-v1",
  /** Edits of a pop-out window not yet known to be in the database. */
  popoutJournal: (winId: string) => `velto:popout-vel:${winId}`,
} as const;
