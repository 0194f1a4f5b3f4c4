// The canvas eyedropper in Chromium: what it picks over a colour-mix()
// background, an image from another loopback port served without CORS, a
// half-transparent canvas, a multiplied one and a letterboxed image; a right
// click cancels with no context menu.
import http from "node:http";
import { assert, pageResult, test } from "./harness.mjs";

const RED_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><rect width="100" height="100" fill="#ff0000"/></svg>';

function foreignServer() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "image/svg+xml" });
    res.end(RED_SVG);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function open({ newPage, testPageUrl }) {
  const server = await foreignServer();
  const page = await newPage();
  await page.setViewportSize({ width: 800, height: 400 });
  const foreign = `http://127.0.0.1:${server.address().port}/red.svg`;
  await page.goto(`${testPageUrl("eyedropper.html")}?foreign=${encodeURIComponent(foreign)}`);
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api, close: () => server.close() };
}

const near = (hex, expected, tolerance = 2) => {
  const ch = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
  return ch(hex).every((v, i) => Math.abs(v - ch(expected)[i]) <= tolerance);
};

test("the eyedropper reads mixed backgrounds, foreign images, opacity, multiply and letterboxes", async (ctx) => {
  const { page, api, close } = await open(ctx);
  try {
    // The fixture is what an rgb() parser alone misreads.
    const computed = await page.evaluate(
      () => getComputedStyle(document.querySelector(".mix")).backgroundColor,
    );
    assert.doesNotMatch(computed, /^rgba?\(/);
    const cases = [
      // x, y, expected, why
      [50, 50, "#808000", "a color-mix() background that computes to lab(…), not rgb()"],
      [150, 50, "#00FF00", "a cross-origin image is skipped: the colour beneath it"],
      [250, 50, "#808080", "black at opacity 0.5 over white"],
      [350, 50, "#00FF00", "cyan multiplied over yellow"],
      [420, 50, "#0000FF", "the letterbox bar shows the background"],
      [500, 50, "#FF0000", "the contained image itself"],
    ];
    // The magnifier follows a move and names the colour at its centre.
    await api("start");
    await page.mouse.move(350, 50);
    await page.waitForFunction(
      () => document.querySelector(".vel-eyedropper-loupe span")?.textContent,
    );
    assert.ok(near(await page.textContent(".vel-eyedropper-loupe span"), "#00FF00"));
    const loupe = await page.locator(".vel-eyedropper-loupe").boundingBox();
    assert.equal(loupe.x, 350 + 26, "the loupe sits 26 px right of the point");
    await page.keyboard.press("Escape");
    for (const [x, y, expected, why] of cases) {
      await api("start");
      await page.mouse.click(x, y);
      const { picked } = await api("outcome");
      assert.ok(picked && near(picked, expected), `${why}: picked ${picked}, expected ${expected}`);
    }
  } finally {
    close();
  }
});

test("a right click cancels the eyedropper and opens no context menu", async (ctx) => {
  const { page, api, close } = await open(ctx);
  try {
    await page.evaluate(() => {
      window.__menus = [];
      window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));
    });
    await api("start");
    await page.mouse.click(250, 50, { button: "right" });
    assert.deepEqual(await api("outcome"), { cancelled: true });
    assert.equal(await api("open"), false);
    const menus = await page.evaluate(() => window.__menus);
    assert.ok(menus.length >= 1 && menus.every((prevented) => prevented), JSON.stringify(menus));
    // Escape cancels too.
    await api("start");
    await page.keyboard.press("Escape");
    assert.deepEqual(await api("outcome"), { cancelled: true });
  } finally {
    close();
  }
});
