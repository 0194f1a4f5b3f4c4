// The share-link dialog in Chromium over the real store, against the stand-in:
// a new view link pushes first, turning it into an edit link pushes, keeps the
// safety snapshot and only then sends the change; rotating gives a new address
// and stopping ends the link on the server.
import { assert, pageResult, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";

const standIn = await startStandIn(["--token", "tok"]);

test("a share link is made, opened for editing after a push and a snapshot, rotated and stopped", async ({
  newPage,
  testPageUrl,
  context,
  baseUrl,
}) => {
  await standIn.reset();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: baseUrl });
  const page = await newPage();
  await page.goto(testPageUrl("share-link.html"));
  await pageResult(page);
  const call = (name, ...args) =>
    page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const workspaceId = await call("open", standIn.url);
  const dialog = page.getByRole("dialog", { name: "分享工作区" });
  await dialog.getByRole("button", { name: "创建分享" }).click();
  await dialog.getByRole("button", { name: "复制链接" }).click();
  await dialog.getByRole("button", { name: "已复制" }).waitFor();
  const first = new URL(await page.evaluate(() => navigator.clipboard.readText()));
  assert.equal(first.origin, new URL(baseUrl).origin);
  const shareRequests = async () =>
    (await standIn.log()).filter((r) => r.path.startsWith("/api/shares")).map((r) => r.method);
  assert.deepEqual(await shareRequests(), ["GET", "POST"]);
  assert.deepEqual(await call("steps"), ["push with 0 snapshots"]);
  const created = (await standIn.log()).find((r) => r.method === "POST");
  assert.deepEqual(JSON.parse(created.text), {
    workspaceId,
    permission: "view",
    allowMathOcr: false,
    expiresInHours: 168,
  });

  await dialog.getByRole("radio", { name: "多人实时协作编辑" }).check();
  await dialog.getByRole("button", { name: "保存设置" }).click();
  await dialog.getByText("已自动在时光机保存「开启协作分享前自动保底」快照").waitFor();
  // The push ran before the snapshot was written.
  assert.deepEqual(await call("steps"), ["push with 0 snapshots", "push with 0 snapshots"]);
  assert.deepEqual(await call("snapshots", workspaceId), [
    { kind: "safety", label: "开启协作分享前自动保底" },
  ]);
  const patch = (await standIn.log()).filter((r) => r.method === "PATCH");
  assert.deepEqual(
    patch.map((r) => r.text),
    ['{"permission":"edit"}'],
  );
  assert.equal(await dialog.getByRole("button", { name: "保存设置" }).isDisabled(), true);

  await dialog.getByRole("button", { name: "重置链接" }).click();
  await page
    .getByRole("dialog", { name: "重置链接" })
    .getByRole("button", { name: "确认重置" })
    .click();
  await page.getByRole("dialog", { name: "重置链接" }).waitFor({ state: "detached" });
  await dialog.getByRole("button", { name: "复制链接" }).click();
  await dialog.getByRole("button", { name: "已复制" }).waitFor();
  const second = new URL(await page.evaluate(() => navigator.clipboard.readText()));
  assert.notEqual(second.pathname, first.pathname);
  const info = (url) =>
    fetch(`${standIn.url}/api/share/${url.pathname.split("/")[2]}/info`, {
      headers: { "X-Velto-Share-Token": decodeURIComponent(url.pathname.split("/")[2]) },
    });
  assert.equal((await info(first)).status, 404);
  assert.equal((await info(second)).status, 200);

  await dialog.getByRole("button", { name: "停止分享" }).click();
  await page
    .getByRole("dialog", { name: "停止分享" })
    .getByRole("button", { name: "确认停止" })
    .click();
  await dialog.getByRole("button", { name: "创建分享" }).waitFor();
  assert.equal((await info(second)).status, 404);
  const { shares } = await standIn.control("shares");
  assert.deepEqual(
    shares.filter((s) => s.workspaceId === workspaceId).map((s) => s.revoked),
    [true],
  );
});
