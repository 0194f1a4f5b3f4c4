// What specs of the app's own main screen share: its store's chunk, a tiny
// picture.
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");

/** The built file of the app's store, for `import()` inside a page. */
export const storeChunk = readdirSync(path.join(repoRoot, "build/web/assets")).find((name) =>
  /^app-store-.*\.js$/.test(name),
);

/** A tiny opaque 8×8 PNG. */
export const TINY_PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEklEQVR4nGP4z8CAFWEXHbQSACj/P8Fu7N9hAAAAAElFTkSuQmCC",
  "base64",
);
