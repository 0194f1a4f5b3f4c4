import { assert, pageResult, test } from "./harness.mjs";

test("test pages are served apart from the app and import its modules", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await newPage();
  await page.goto(testPageUrl("smoke.html"));
  const result = await pageResult(page);
  assert.match(result.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  // 127.0.0.1 counts as a secure context, as the host's asset scheme does.
  assert.equal(result.secure, true);
});
