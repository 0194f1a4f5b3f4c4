// The share client in Chromium against the stand-in: the page is served from
// the stand-in's own origin, which holds a cookie, so only the client's own
// choices keep the cookie and the account token off guest calls.
import { assert, pageResult, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";

const standIn = await startStandIn(["--token", "tok"]);

async function api(path, init = {}) {
  const response = await fetch(`${standIn.url}${path}`, {
    ...init,
    headers: { Authorization: "Bearer tok", "Content-Type": "application/json", ...init.headers },
  });
  assert.equal(response.status, 200, `${path}: ${response.status}`);
  return response.json();
}

test("guest calls carry no Authorization and no cookie of the stand-in's origin; owner calls do", async ({
  context,
  baseUrl,
}) => {
  await standIn.reset();
  await api("/api/sync/ops", {
    method: "POST",
    body: JSON.stringify({
      operations: [
        {
          opId: "0000000000000001-a",
          documentId: "ws-g",
          collection: "documents",
          entityId: "ws-g",
          timestamp: 1,
          action: "put",
          value: { title: "游客课堂", type: "workspace" },
        },
      ],
    }),
  });
  const created = await api("/api/shares", {
    method: "POST",
    body: JSON.stringify({
      workspaceId: "ws-g",
      permission: "view",
      allowMathOcr: false,
      expiresInHours: 24,
      password: "门票",
    }),
  });
  // The test page, served as if the stand-in hosted it.
  await context.route(`${standIn.url}/test/**`, async (route) => {
    const { pathname } = new URL(route.request().url());
    const upstream = await fetch(`${baseUrl}${pathname}`);
    await route.fulfill({
      status: upstream.status,
      headers: { "Content-Type": upstream.headers.get("content-type") ?? "text/plain" },
      body: Buffer.from(await upstream.arrayBuffer()),
    });
  });
  await context.addCookies([
    { name: "velto_sid", value: "cookie-of-the-origin", url: standIn.url },
  ]);
  const page = await context.newPage();
  await page.goto(`${standIn.url}/test/share-guest.html`);
  await pageResult(page);
  await standIn.reset();

  const guest = await page.evaluate(
    ([url, token]) => window.__testApi.guestCalls(url, token, "门票"),
    [standIn.url, created.token],
  );
  assert.equal(guest.title, "游客课堂");
  assert.equal(guest.cursor, 1);
  const guestRequests = (await standIn.log()).filter((r) => r.path.startsWith("/api/share/"));
  assert.deepEqual(
    guestRequests.map((r) => r.path.split("/").pop()),
    ["info", "unlock", "bootstrap", "skeleton"],
  );
  for (const request of guestRequests) {
    assert.equal(request.headers.authorization, undefined, request.path);
    assert.equal(request.headers.cookie, undefined, request.path);
    assert.equal(request.headers.referer, undefined, request.path);
  }
  assert.equal(guestRequests[0].query.prepareBundle, "true");
  assert.equal(guestRequests[1].headers["x-velto-share-token"], created.token);
  assert.equal(guestRequests[3].headers["x-velto-share-token"], undefined);

  await standIn.reset();
  const listed = await page.evaluate(
    ([url]) => window.__testApi.ownerCall(url, "tok", "ws-g"),
    [standIn.url],
  );
  assert.equal(listed, created.share.id);
  const [owner] = await standIn.log();
  // The cookie was there to be sent: the owner's same-origin call carries it.
  assert.equal(owner.headers.authorization, "Bearer tok");
  assert.match(owner.headers.cookie ?? "", /velto_sid=cookie-of-the-origin/);
});
