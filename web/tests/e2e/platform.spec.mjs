import { assert, pageResult, test } from "./harness.mjs";

async function openPlatformPage(newPage, testPageUrl) {
  const page = await newPage();
  await page.goto(testPageUrl("platform.html"));
  await pageResult(page);
  return page;
}

test("in a browser the web adapter stands in for the host", async ({
  newPage,
  testPageUrl,
  baseUrl,
}) => {
  const page = await openPlatformPage(newPage, testPageUrl);
  const described = await page.evaluate(() => window.__testApi.describe());
  assert.deepEqual(described, {
    platform: "web",
    pdfEngine: "pdfjs",
    storageEngine: "indexeddb",
    hasWebPane: false,
    runtime: { platform: "web", version: "0.8.3", capabilities: { pdfium: false, sqlite: false } },
    tray: undefined,
    // Served over http from 127.0.0.1: a hosted build, its own origin the default server.
    isHostedWebBuild: true,
    defaultServerUrl: baseUrl,
  });
});

for (const [label, modifiers, accepts] of [
  ["documents only", [], (a) => !a.includes("image/*") && !a.includes("video/*")],
  ["with media", ["Shift"], (a) => a.endsWith(",image/*,video/*")],
]) {
  test(`the document chooser (${label}) answers the chosen file`, async ({
    newPage,
    testPageUrl,
  }) => {
    const page = await openPlatformPage(newPage, testPageUrl);
    const [chooser] = await Promise.all([
      page.waitForEvent("filechooser"),
      page.click("#pick", { modifiers }),
    ]);
    const accept = await chooser.element().getAttribute("accept");
    assert.ok(accept.startsWith("application/pdf,.pdf,"), accept);
    assert.ok(accepts(accept), accept);
    await chooser.setFiles({
      name: "论文.pdf",
      mimeType: "application/pdf",
      buffer: Buffer.from("%PDF-1.7\n"),
    });
    assert.deepEqual(await page.evaluate(() => window.__testApi.lastPick()), {
      name: "论文.pdf",
      size: 9,
    });
    assert.equal(await page.locator('input[type="file"]').count(), 0);
  });
}

test("the document chooser closed without a choice answers nothing", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openPlatformPage(newPage, testPageUrl);
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#pick")]);
  await chooser.setFiles([]);
  assert.equal(await page.evaluate(() => window.__testApi.lastPick()), null);
  assert.equal(await page.locator('input[type="file"]').count(), 0);
});
