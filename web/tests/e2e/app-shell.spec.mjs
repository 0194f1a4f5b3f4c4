import { assert, test } from "./harness.mjs";

test("the built page mounts into #root without page errors", async ({
  newPage,
  appUrl,
  pageErrors,
}) => {
  const page = await newPage();
  await page.goto(appUrl("/"));
  await page.waitForFunction(() => (document.getElementById("root")?.childElementCount ?? 0) > 0);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "zh-CN");
  assert.deepEqual(pageErrors, []);
});
