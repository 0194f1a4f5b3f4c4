import { createHash } from "node:crypto";
import { assert, pageResult, test } from "./harness.mjs";

const SIZE = 4 * 1024 * 1024 + 1;
const bytes = new Uint8Array(SIZE).map((_, i) => (i * 31 + 7) & 255);

// The app's script policy, less the captcha hosts, and the same without WebAssembly.
const POLICIES = [
  ["script-src 'self' 'wasm-unsafe-eval'", "wasm"],
  ["script-src 'self'", "js"],
];

test("large files hash in WebAssembly under the app's policy and in JS where it is refused", async ({
  context,
  testPageUrl,
}) => {
  for (const [policy, engine] of POLICIES) {
    const page = await context.newPage();
    await page.route("**/hashing.html", async (route) => {
      const response = await route.fetch();
      await route.fulfill({
        response,
        headers: { ...response.headers(), "content-security-policy": policy },
      });
    });
    await page.goto(testPageUrl("hashing.html"));
    await pageResult(page);
    const r = await page.evaluate((n) => window.__testApi.hashFile(n), SIZE);
    assert.deepEqual(r.engines, [engine, engine], policy);
    assert.equal(r.sha256, createHash("sha256").update(bytes).digest("hex"), policy);
    assert.equal(r.md5, createHash("md5").update(bytes).digest("base64"), policy);
    // Refused by the policy itself, not failing for another reason.
    if (engine === "js") assert.ok(r.refused.includes("script-src wasm-eval"), r.refused.join());
    else assert.deepEqual(r.refused, []);
    await page.close();
  }
});
