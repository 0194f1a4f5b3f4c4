// Runs module code in a Node without a JIT, where WebAssembly does not exist
// (as on a page whose policy refuses it), with TypeScript imports through tsx.
import { execFileSync } from "node:child_process";
import { pathToFileURL } from "node:url";
import { FILE_HASH_SLICE_BYTES } from "../hash";

const SLICE = FILE_HASH_SLICE_BYTES;

/** File sizes around the slices of the hashers. */
export const SLICE_SIZES: Array<[string, number]> = [
  ["0 bytes", 0],
  ["1 byte", 1],
  ["exactly 4 MiB", SLICE],
  ["4 MiB + 1", SLICE + 1],
  ["three slices and a bit", 3 * SLICE + 123],
];

/** The bytes of the hashing tests, the same wherever they are made. */
export function patternBytes(size: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 255;
  return bytes;
}

/** Prints, in such a Node, JSON of what `expression` gives for a Blob of `size` pattern bytes. */
export function runWithoutWebAssembly(
  modules: Record<string, string>,
  size: number,
  expression: string,
): unknown {
  const imports = Object.entries(modules)
    .map(([names, file]) => `import { ${names} } from ${JSON.stringify(pathToFileURL(file).href)};`)
    .join("\n");
  const code = `${imports}
import { patternBytes } from ${JSON.stringify(import.meta.url)};
const blob = new Blob([patternBytes(${size})]);
console.log(JSON.stringify(await (${expression})));`;
  const out = execFileSync(
    process.execPath,
    ["--jitless", "--import", "tsx", "--input-type=module", "-e", code],
    { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
  );
  return JSON.parse(out);
}
