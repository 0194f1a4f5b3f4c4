// Drives the sync transport in a real browser for sync.spec.mjs: XMLHttpRequest
// uploads with progress, Web Locks, refused redirects and gzip bodies.
import { sha256OfFile } from "../../../db/hash";
import { uploadBlob } from "../../../sync/model/blobUpload";
import { createSyncClient } from "../../../sync/model/client";
import { createRequester } from "../../../sync/model/http";
import { registerStandInSeams } from "../../../sync/model/testSupport/seams";
import { expose, report } from "./report";

// The transport alone: no store behind the queue's seams.
registerStandInSeams();

const TOKEN = "tok";

function randomBlob(size: number): Blob {
  const bytes = new Uint8Array(size);
  for (let offset = 0; offset < size; offset += 65_536) {
    crypto.getRandomValues(bytes.subarray(offset, Math.min(size, offset + 65_536)));
  }
  return new Blob([bytes]);
}

const failure = (error: unknown) => ({
  name: (error as Error).name,
  message: (error as Error).message,
});

expose({
  async upload(serverUrl: string, size: number) {
    const blob = randomBlob(size);
    const sha256 = await sha256OfFile(blob);
    const progress: number[] = [];
    const pending = uploadBlob(
      { serverUrl, authToken: TOKEN },
      { sha256, blob, onProgress: (loaded) => progress.push(loaded) },
    );
    await new Promise((resolve) => setTimeout(resolve, 150));
    const heldLocks = ((await navigator.locks.query()).held ?? []).map((lock) => lock.name ?? "");
    const result = await pending;
    return { sha256, result, progress, heldLocks, usedXhr: typeof XMLHttpRequest === "function" };
  },
  async uploadThroughRedirect(serverUrl: string) {
    const requester = createRequester({ serverUrl, authToken: TOKEN });
    return requester
      .uploadWithProgress(`/api/blobs/${"0".repeat(64)}`, randomBlob(1000))
      .then(() => ({ name: "none", message: "resolved" }), failure);
  },
  async requestThroughRedirect(serverUrl: string) {
    return createRequester({ serverUrl, authToken: TOKEN })
      .request("/api/auth/me")
      .then(() => ({ name: "none", message: "resolved" }), failure);
  },
  async saveSnapshot(serverUrl: string, length: number) {
    // A snapshot the server takes, padded to the length.
    const base = { id: "s1", createdAt: 1, state: { document: { id: "d1" } }, pad: "" };
    return createSyncClient({ serverUrl, authToken: TOKEN }).saveSnapshot("d1", {
      ...base,
      pad: "x".repeat(length - JSON.stringify(base).length),
    });
  },
});

void report(() => ({ ready: true }));
