// File hashing: sha256OfFile's 4 MiB slices in WebAssembly, the same slices
// through the pure-JS fallback, and a whole-file WebCrypto digest, each as a
// ratio to node:crypto over the same bytes.
import { createHash, randomFillSync } from "node:crypto";
import { register } from "tsx/esm/api";
import { bestOf, printRatios } from "../support/digestRatio.mjs";

register();
const { hashSlices, sha256Hashers, sha256Hex, sha256OfFile } = await import("../../web/db/hash.ts");

const SIZE = 64 * 1024 * 1024;
const ROUNDS = 3;
const bytes = randomFillSync(Buffer.alloc(SIZE));
const blob = new Blob([bytes]);

const best = (label, fn) => bestOf(ROUNDS, label, fn);

const reference = await best("node:crypto (reference)", async () =>
  createHash("sha256").update(bytes).digest("hex"),
);
const rows = [
  reference,
  await best("sha256OfFile, 4 MiB slices", () => sha256OfFile(blob)),
  await best("same slices, JS fallback", async () =>
    Buffer.from(await hashSlices(blob, await sha256Hashers.js())).toString("hex"),
  ),
  await best("sha256Hex, whole buffer (WebCrypto)", () => sha256Hex(bytes)),
];
printRatios(rows, 40);
