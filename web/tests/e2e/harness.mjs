// What a spec file imports: `test(name, fn, options)` registers a case; fn
// gets { browser, context, baseUrl, appUrl, testPageUrl, newPage, pageErrors,
// tier }. Each case has its own browser context, so storage never leaks
// between cases. With `options.tiers` (BOTH_TIERS for a flow of the app) the
// case runs once per optical tier.
export { default as assert } from "node:assert/strict";
export { BOTH_TIERS } from "./support/tiers.mjs";

let registered = [];

export function test(name, fn, options = {}) {
  for (const tier of options.tiers ?? [null]) {
    registered.push({
      name: tier ? `${name} [${tier}]` : name,
      fn,
      timeoutMs: options.timeoutMs,
      tier,
      signIn: options.signIn === true,
    });
  }
}

/** Hands the runner the cases registered by the test file it just imported, and forgets them. */
export function takeRegisteredTests() {
  const tests = registered;
  registered = [];
  return tests;
}

/** Waits until `window.__testResult` is set by a test page, then returns it. */
export async function pageResult(page, timeoutMs = 15_000) {
  await page.waitForFunction(() => "__testResult" in window, null, { timeout: timeoutMs });
  const result = await page.evaluate(() => window.__testResult);
  if (result && typeof result === "object" && "error" in result) {
    throw new Error(`test page failed: ${result.error}`);
  }
  return result;
}
