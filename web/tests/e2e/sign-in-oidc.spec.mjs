// Single sign-on on the web from the main screen in Chromium: the dialog that
// opens by itself hands the page to the stand-in's OpenID provider (on TLS
// with a throwaway CA, which this context takes without checking; curl checks
// it in the host's test), the provider comes back to the callback address,
// and the page signs in after putting "/" in the address bar first.
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { emulateOpticalTier } from "./support/tiers.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { scratchDir } from "./support/scratchDir.mjs";

const standIn = await startStandIn([
  "--web-root",
  "build/web",
  "--token",
  "unused-token",
  "--oidc",
  scratchDir("velto-e2e-oidc-"),
]);
const control = (leaf, body) =>
  standIn.control(leaf, {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "Content-Type": "application/json" },
  });
await control("accounts", { id: "acct-sso", name: "欧阳岚" });
await control("account-switches", { oidcAccountId: "acct-sso" });

test(
  "the web callback signs in with the address already back at the root",
  async ({ browser, tier }) => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    try {
      const page = await context.newPage();
      await emulateOpticalTier(page, context, tier);
      const errors = [];
      const consoleLines = [];
      page.on("pageerror", (error) => errors.push(String(error)));
      page.on("console", (message) => consoleLines.push(message.text()));
      const addresses = [];
      page.on("framenavigated", (frame) => {
        if (frame === page.mainFrame()) addresses.push(frame.url());
      });
      await page.setViewportSize({ width: 1280, height: 820 });
      await page.goto(`${standIn.url}/`);
      const dialog = page.getByRole("dialog", { name: "登录 Tarvik ID" });
      await dialog.getByRole("button", { name: "使用统一身份登录 (OIDC)" }).click();
      await page.getByRole("button", { name: "账户 欧阳岚" }).waitFor();
      assert.equal(
        await page.evaluate(() => document.documentElement.getAttribute("data-optical-tier")),
        tier,
      );

      // The provider came back to the callback address, which the page left for "/".
      const callback = addresses.find((a) => a.startsWith(`${standIn.url}/auth/oidc/callback?`));
      assert.ok(callback, addresses.join("\n"));
      assert.ok(new URL(callback).searchParams.get("code"));
      assert.equal(page.url(), `${standIn.url}/`);
      assert.equal(await page.evaluate(() => sessionStorage.getItem("velto.oidc.pkce")), null);

      const tokens = Object.entries(await standIn.control("tokens"))
        .filter(([, account]) => account === "acct-sso")
        .map(([token]) => token);
      assert.ok(tokens.length > 0);
      for (const token of tokens) {
        assert.ok(!addresses.some((a) => a.includes(token)), "no token in an address");
        assert.ok(!consoleLines.some((l) => l.includes(token)), "no token in console output");
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  },
  { signIn: true, tiers: BOTH_TIERS },
);
