// Content-MD5 of a 64 MiB upload: the sliced @noble/hashes path of
// blobMd5Base64 (never the whole file in one buffer) as a ratio to
// node:crypto over the same bytes.
import { createHash, randomFillSync } from "node:crypto";
import { register } from "tsx/esm/api";

register();
const { blobMd5Base64 } = await import("../../web/sync/blobHash.ts");

const SIZE = 64 * 1024 * 1024;
const ROUNDS = 3;
const bytes = randomFillSync(Buffer.alloc(SIZE));
const blob = new Blob([bytes]);

async function best(label, fn) {
  let fastest = Infinity;
  let digest = "";
  for (let i = 0; i < ROUNDS; i++) {
    const started = performance.now();
    digest = await fn();
    fastest = Math.min(fastest, performance.now() - started);
  }
  return { label, ms: fastest, digest };
}

const reference = await best("node:crypto md5 (reference)", async () =>
  createHash("md5").update(bytes).digest("base64"),
);
const rows = [reference, await best("blobMd5Base64, 4 MiB slices", () => blobMd5Base64(blob))];
for (const row of rows) {
  if (row.digest !== reference.digest) throw new Error(`${row.label} gave a different digest`);
  console.log(`${row.label.padEnd(36)} ${(row.ms / reference.ms).toFixed(2)}× reference`);
}
