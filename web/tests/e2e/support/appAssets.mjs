// What specs of the app's own main screen share: its store's chunk, a tiny
// picture, and how a page is made to look like WebKitGTK to the optical tiers.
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

/** What WebKitGTK reports: no `chrome` global and a Safari-like agent, so the page picks "specular". */
const WEBKIT_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

/** Makes `page` pick the "specular" tier, as it does in WebKitGTK; call before its first load. */
export async function asWebKit(context, page) {
  await page.addInitScript(() => delete window.chrome);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setUserAgentOverride", { userAgent: WEBKIT_AGENT });
}
