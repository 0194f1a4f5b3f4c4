// File hashing: the sliced @noble/hashes path of sha256OfFile and a whole-file
// WebCrypto digest, each as a ratio to node:crypto over the same bytes.
import { createHash, randomFillSync } from "node:crypto";
import { register } from "tsx/esm/api";

register();
const { sha256Hex, sha256OfFile } = await import("../../web/db/hash.ts");

const SIZE = 64 * 1024 * 1024;
const ROUNDS = 3;
const bytes = randomFillSync(Buffer.alloc(SIZE));
const blob = new Blob([bytes]);

async function best(label, fn) {
  let fastest = Infinity;
  let hash = "";
  for (let i = 0; i < ROUNDS; i++) {
    const started = performance.now();
    hash = await fn();
    fastest = Math.min(fastest, performance.now() - started);
  }
  return { label, ms: fastest, hash };
}

const reference = await best("node:crypto (reference)", async () =>
  createHash("sha256").update(bytes).digest("hex"),
);
const rows = [
  reference,
  await best("sha256OfFile, 4 MiB slices", () => sha256OfFile(blob)),
  await best("sha256Hex, whole buffer (WebCrypto)", () => sha256Hex(bytes)),
];
for (const row of rows) {
  if (row.hash !== reference.hash) throw new Error(`${row.label} gave a different hash`);
  console.log(`${row.label.padEnd(40)} ${(row.ms / reference.ms).toFixed(2)}× reference`);
}
