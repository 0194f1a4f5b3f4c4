import { createHash, randomFillSync } from "node:crypto";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { createHasher, FILE_HASH_SLICE_BYTES, hashSlices } from "../../db/hash";
import {
  patternBytes,
  runWithoutWebAssembly,
  SLICE_SIZES,
} from "../../db/testSupport/withoutWebAssembly";
import { blobMd5Base64, md5Hashers } from "./blobHash";

const nodeMd5 = (bytes: Uint8Array) => createHash("md5").update(bytes).digest("base64");

describe.each(["wasm", "js"] as const)("MD5 slice by slice in %s", (engine) => {
  it.each(SLICE_SIZES)("equals node:crypto on %s", async (_name, size) => {
    const bytes = randomFillSync(Buffer.alloc(size));
    const hasher = await md5Hashers[engine]();
    expect(hasher.engine).toBe(engine);
    const digest = await hashSlices(new Blob([bytes]), hasher);
    expect(Buffer.from(digest).toString("base64")).toBe(nodeMd5(bytes));
  });
});

describe("Content-MD5 of a blob", () => {
  it.each(SLICE_SIZES)("equals node:crypto's Base64 on %s", async (_name, size) => {
    const bytes = randomFillSync(Buffer.alloc(size));
    expect(await blobMd5Base64(new Blob([bytes]))).toBe(nodeMd5(bytes));
  });

  it("is computed in WebAssembly where it runs", async () => {
    expect((await createHasher(md5Hashers)).engine).toBe("wasm");
  });

  it("falls back to pure JS without WebAssembly, with the same digest", () => {
    const size = FILE_HASH_SLICE_BYTES + 1;
    const out = runWithoutWebAssembly(
      {
        "blobMd5Base64, md5Hashers": path.join(import.meta.dirname, "blobHash.ts"),
        createHasher: path.join(import.meta.dirname, "../../db/hash.ts"),
      },
      size,
      "Promise.all([createHasher(md5Hashers).then((h) => h.engine), blobMd5Base64(blob)])",
    );
    expect(out).toEqual(["js", nodeMd5(patternBytes(size))]);
    // Without a JIT the 4 MiB digest takes seconds, and far longer on a busy machine.
  }, 120_000);
});
