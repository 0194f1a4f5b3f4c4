import { assert, pageResult, test } from "./harness.mjs";

test("the geometry module worker answers exactly as the page thread computes", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await newPage();
  await page.goto(testPageUrl("geometry.html"));
  const result = await pageResult(page);
  assert.equal(result.usedWorker, true);
  assert.equal(result.answers, 2);
  assert.equal(result.same, true);
  assert.ok(result.outlinePoints > 20);
  assert.deepEqual(result.ids, ["C1", "C1"]);
});
