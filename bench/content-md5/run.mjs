// Content-MD5 of a 64 MiB upload: blobMd5Base64's 4 MiB slices (never the
// whole file in one buffer) in WebAssembly and through the pure-JS fallback,
// as ratios to node:crypto over the same bytes.
import { createHash, randomFillSync } from "node:crypto";
import { register } from "tsx/esm/api";
import { bestOf, printRatios } from "../support/digestRatio.mjs";

register();
const { blobMd5Base64, md5Hashers } = await import("../../web/sync/model/blobHash.ts");
const { hashSlices } = await import("../../web/db/hash.ts");

const SIZE = 64 * 1024 * 1024;
const ROUNDS = 3;
const bytes = randomFillSync(Buffer.alloc(SIZE));
const blob = new Blob([bytes]);

const best = (label, fn) => bestOf(ROUNDS, label, fn);

const reference = await best("node:crypto md5 (reference)", async () =>
  createHash("md5").update(bytes).digest("base64"),
);
const rows = [
  reference,
  await best("blobMd5Base64, 4 MiB slices", () => blobMd5Base64(blob)),
  await best("same slices, JS fallback", async () =>
    Buffer.from(await hashSlices(blob, await md5Hashers.js())).toString("base64"),
  ),
];
printRatios(rows, 36);
