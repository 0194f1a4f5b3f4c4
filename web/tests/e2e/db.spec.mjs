import { assert, pageResult, test } from "./harness.mjs";

async function openDbPage(newPage, testPageUrl) {
  const page = await newPage();
  await page.goto(testPageUrl("db.html"));
  await pageResult(page);
  return page;
}

const call = (page, name, ...args) =>
  page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);

test("VeltoDB opens in Chromium with its 18 tables at version 12", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openDbPage(newPage, testPageUrl);
  const opened = await call(page, "openMain");
  assert.equal(opened.name, "VeltoDB");
  assert.equal(opened.verno, 12);
  assert.equal(opened.idbVersion, 120);
  assert.equal(opened.tables.length, 18);
  assert.deepEqual(opened.tables, opened.expected);
});

test("a version-7 database upgrades in Chromium: queue dropped, scopes unseeded", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openDbPage(newPage, testPageUrl);
  const result = await call(page, "upgradeFromVersion7", "old-seven");
  assert.equal(result.stores.includes("syncOps"), false);
  assert.equal(result.stores.length, 18);
  assert.equal(result.queued, 0);
  assert.deepEqual(result.objectValue, { cursor: "c1", seeded: false });
  assert.equal(result.stringValue, "kept");
});

test("a queue write in one page sets the other page's dirty flag once", async ({
  newPage,
  testPageUrl,
}) => {
  const watcher = await openDbPage(newPage, testPageUrl);
  const writer = await openDbPage(newPage, testPageUrl);
  await call(watcher, "openMain");
  await call(writer, "openMain");
  await call(watcher, "consumeDirty");

  // A write to another table is no queue change.
  await call(writer, "putKv", "settings");
  assert.deepEqual(await call(watcher, "waitForDirty", 300), { first: false, second: false });

  await call(writer, "queueOp", "op-1");
  assert.deepEqual(await call(watcher, "waitForDirty", 5000), { first: true, second: false });
});

test("disposing the current guest database makes VeltoDB current before deleting it", async ({
  newPage,
  testPageUrl,
}) => {
  const page = await openDbPage(newPage, testPageUrl);
  await call(page, "openMain");
  const result = await call(page, "guestLifecycle");
  assert.match(
    result.guestName,
    /^VeltoGuest-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
  );
  assert.deepEqual(result.atSwitch, [{ current: "VeltoDB", guestStillOpen: true }]);
  assert.equal(result.listedBefore, true);
  assert.equal(result.listedAfter, false);
  assert.equal(result.current, "VeltoDB");
  assert.equal(result.mainSettings, null);
});
