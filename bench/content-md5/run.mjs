// Content-MD5 of a 64 MiB upload: the sliced @noble/hashes path of
// blobMd5Base64 (never the whole file in one buffer) as a ratio to
// node:crypto over the same bytes.
import { createHash, randomFillSync } from "node:crypto";
import { register } from "tsx/esm/api";
import { bestOf, printRatios } from "../support/digestRatio.mjs";

register();
const { blobMd5Base64 } = await import("../../web/sync/model/blobHash.ts");

const SIZE = 64 * 1024 * 1024;
const ROUNDS = 3;
const bytes = randomFillSync(Buffer.alloc(SIZE));
const blob = new Blob([bytes]);

const best = (label, fn) => bestOf(ROUNDS, label, fn);

const reference = await best("node:crypto md5 (reference)", async () =>
  createHash("md5").update(bytes).digest("base64"),
);
const rows = [reference, await best("blobMd5Base64, 4 MiB slices", () => blobMd5Base64(blob))];
printRatios(rows, 36);
