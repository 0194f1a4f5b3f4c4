// The optical tiers a case runs in. Chromium gets "full"; WebKitGTK, where
// the app lives, gets "specular": a context that reads as WebKitGTK (its user
// agent and no `chrome` global) makes the app itself choose it.
export const BOTH_TIERS = ["full", "specular"];

export const WEBKITGTK_USER_AGENT =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

export async function newTierContext(browser, tier) {
  if (tier !== "specular") return browser.newContext();
  const context = await browser.newContext({ userAgent: WEBKITGTK_USER_AGENT });
  await context.addInitScript(() => {
    delete window.chrome;
  });
  return context;
}

/** Makes one page of a plain context load as WebKitGTK would when `tier` is "specular"; call before its first load. */
export async function emulateOpticalTier(page, context, tier) {
  if (tier !== "specular") return;
  await page.addInitScript(() => delete window.chrome);
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setUserAgentOverride", { userAgent: WEBKITGTK_USER_AGENT });
}

/** Fails when a page of the context that shows the glass kit runs in another tier than asked. */
export async function checkTier(context, tier) {
  for (const page of context.pages()) {
    if (page.isClosed()) continue;
    const shown = await page
      .evaluate(() => document.documentElement.getAttribute("data-optical-tier"))
      .catch(() => null);
    if (shown !== null && shown !== tier) {
      throw new Error(`${page.url()} ran in the ${shown} tier, not ${tier}`);
    }
  }
}

// A signed-out main screen shows the sign-in dialog by itself; suites that are not about
// signing in close it as a user would, the moment it shows.
export function closeSignInWhenShown() {
  new MutationObserver(() => {
    const dialog = document.querySelector("dialog.vel-auth-dialog.is-required");
    const cancel =
      dialog && [...dialog.querySelectorAll("button")].find((b) => b.textContent === "取消");
    cancel?.click();
  }).observe(document, { childList: true, subtree: true });
}
