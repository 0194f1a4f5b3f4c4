// What a spec file imports: `test(name, fn)` registers a case; fn gets
// { browser, context, baseUrl, appUrl, testPageUrl, newPage, pageErrors }.
// Each case has its own browser context, so storage never leaks between cases.
export { default as assert } from "node:assert/strict";

let registered = [];

export function test(name, fn, options = {}) {
  registered.push({ name, fn, timeoutMs: options.timeoutMs, signIn: options.signIn === true });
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
