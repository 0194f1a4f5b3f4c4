// The page picks its optical tier from the engine: Chromium gets "full", and
// a page that looks like WebKitGTK (no `chrome` global, a Safari-like agent)
// gets "specular", the tier users of the host see.
const WEBKIT_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

/** Makes `page` load as WebKitGTK would when `tier` is "specular"; call before its first load. */
export async function emulateOpticalTier(page, context, tier) {
  if (tier !== "specular") return;
  await page.addInitScript(() => delete window.chrome);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setUserAgentOverride", { userAgent: WEBKIT_AGENT });
}
