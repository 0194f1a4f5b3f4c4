import { execFileSync } from "node:child_process";
import { createHash, randomFillSync } from "node:crypto";
import { openAsBlob } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  createHasher,
  FILE_HASH_SLICE_BYTES,
  hashSlices,
  sha256Hashers,
  sha256Hex,
  sha256HexFallback,
  sha256OfFile,
  type HashableFile,
} from "./hash";
import { patternBytes, runWithoutWebAssembly, SLICE_SIZES } from "./testSupport/withoutWebAssembly";

// FIPS 180-4 example messages, plus edge lengths around the 64-byte block.
const NIST_VECTORS: Array<[string, Uint8Array]> = [
  ["empty", new Uint8Array(0)],
  ["abc", new TextEncoder().encode("abc")],
  [
    "two blocks",
    new TextEncoder().encode("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
  ],
  [
    "four blocks",
    new TextEncoder().encode(
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
    ),
  ],
  ["one million a", new Uint8Array(1_000_000).fill(0x61)],
  ["55 bytes", new Uint8Array(55).fill(7)],
  ["56 bytes", new Uint8Array(56).fill(7)],
  ["64 bytes", new Uint8Array(64).fill(7)],
];

const nodeSha256 = (bytes: Uint8Array) => createHash("sha256").update(bytes).digest("hex");

describe("sha256Hex", () => {
  it.each(NIST_VECTORS)("the fallback equals node:crypto on %s", async (_name, bytes) => {
    expect(await sha256HexFallback(bytes)).toBe(nodeSha256(bytes));
  });

  it("uses the fallback when the page has no WebCrypto", async () => {
    const original = Object.getOwnPropertyDescriptor(globalThis, "crypto")!;
    Object.defineProperty(globalThis, "crypto", { value: undefined, configurable: true });
    try {
      expect(globalThis.crypto).toBeUndefined();
      expect(await sha256Hex(new TextEncoder().encode("abc"))).toBe(
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      );
    } finally {
      Object.defineProperty(globalThis, "crypto", original);
    }
  });

  it("hashes only the bytes a view covers", async () => {
    const buffer = new Uint8Array([1, 2, 3, 4, 5]);
    const view = buffer.subarray(1, 4);
    expect(await sha256Hex(view)).toBe(nodeSha256(view));
    expect(await sha256HexFallback(view)).toBe(nodeSha256(view));
  });
});

describe("sha256OfFile", () => {
  let dir = "";
  beforeAll(async () => {
    dir = await mkdtemp(path.join(tmpdir(), "velto-hash-"));
  });
  afterAll(async () => {
    await rm(dir, { recursive: true, force: true });
  });

  function countingSlices(blob: Blob) {
    const slices: Array<[number, number]> = [];
    const file: HashableFile = {
      size: blob.size,
      arrayBuffer: () => blob.arrayBuffer(),
      slice(start, end) {
        slices.push([start, end]);
        return blob.slice(start, end);
      },
    };
    return { file, slices };
  }

  it("hashes a 10 MiB file in three 4 MiB slices, equal to sha256sum", async () => {
    const file = path.join(dir, "ten.bin");
    await writeFile(file, randomFillSync(Buffer.alloc(10 * 1024 * 1024)));
    const expected = execFileSync("sha256sum", [file], { encoding: "utf8" }).split(" ")[0];
    const { file: sliced, slices } = countingSlices(await openAsBlob(file));

    expect(await sha256OfFile(sliced)).toBe(expected);
    expect(slices).toEqual([
      [0, FILE_HASH_SLICE_BYTES],
      [FILE_HASH_SLICE_BYTES, 2 * FILE_HASH_SLICE_BYTES],
      [2 * FILE_HASH_SLICE_BYTES, 10 * 1024 * 1024],
    ]);
  });

  it.each([
    ["exactly 4 MiB", FILE_HASH_SLICE_BYTES, 0],
    ["one byte more", FILE_HASH_SLICE_BYTES + 1, 2],
  ])("a file of %s is read in %i slices", async (_name, size, sliceCount) => {
    const bytes = randomFillSync(Buffer.alloc(size));
    const { file, slices } = countingSlices(new Blob([bytes]));
    expect(await sha256OfFile(file)).toBe(nodeSha256(bytes));
    expect(slices).toHaveLength(sliceCount);
  });

  it("overwrites the buffer of a file read whole", async () => {
    const bytes = new TextEncoder().encode("private page");
    const buffer = bytes.slice().buffer;
    const hash = await sha256OfFile({ size: buffer.byteLength, arrayBuffer: async () => buffer });
    expect(hash).toBe(nodeSha256(bytes));
    expect(Array.from(new Uint8Array(buffer)).every((b) => b === 0)).toBe(true);
  });
});

describe.each(["wasm", "js"] as const)("SHA-256 slice by slice in %s", (engine) => {
  it.each(SLICE_SIZES)("equals node:crypto on %s", async (_name, size) => {
    const bytes = randomFillSync(Buffer.alloc(size));
    const hasher = await sha256Hashers[engine]();
    expect(hasher.engine).toBe(engine);
    const digest = await hashSlices(new Blob([bytes]), hasher);
    expect(Buffer.from(digest).toString("hex")).toBe(nodeSha256(bytes));
  });
});

describe("the hasher of a large file", () => {
  it("is WebAssembly where it runs", async () => {
    expect((await createHasher(sha256Hashers)).engine).toBe("wasm");
  });

  it("is the pure-JS one without WebAssembly, with the same digest", () => {
    const size = FILE_HASH_SLICE_BYTES + 1;
    const out = runWithoutWebAssembly(
      { "createHasher, sha256Hashers, sha256OfFile": path.join(import.meta.dirname, "hash.ts") },
      size,
      "Promise.all([createHasher(sha256Hashers).then((h) => h.engine), sha256OfFile(blob)])",
    );
    expect(out).toEqual(["js", nodeSha256(patternBytes(size))]);
    // Without a JIT the 4 MiB digest takes seconds, and far longer on a busy machine.
  }, 120_000);
});
