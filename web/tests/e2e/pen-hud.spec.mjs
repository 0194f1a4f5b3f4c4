// The stylus diagnostics over the pen-box page in Chromium: a mouse, a CDP pen
// with varying pressure and with the barrel button, a 240 Hz stream and its
// end; axe.
import { assert, pageResult, test } from "./harness.mjs";
import { axeViolations } from "./support/axe.mjs";

async function open({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(testPageUrl("pen-box.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  // Until the settings dialog switches it, the shell state is set here.
  await api("call", "setStylusHudOpen", true);
  await page.waitForSelector("#vel-stylus-hud");
  const cdp = await page.context().newCDPSession(page);
  return { page, api, cdp };
}

const row = (page, key) => page.textContent(`#vel-stylus-hud [data-hud-row="${key}"]`);

test("the HUD tells a mouse, real pen pressure and the barrel button apart", async (ctx) => {
  const { page, cdp } = await open(ctx);
  assert.equal(await row(page, "rate"), "0 Hz");
  await page.mouse.move(200, 200);
  await page.mouse.move(220, 210);
  assert.equal(await row(page, "pointerType"), "mouse");
  assert.equal(await row(page, "mode"), "速度模拟");

  const pen = (type, x, force, buttons = 1) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y: 300,
      pointerType: "pen",
      button: type === "mouseMoved" && buttons === 0 ? "none" : "left",
      buttons: type === "mouseReleased" ? 0 : buttons,
      force,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  await pen("mouseMoved", 100, 0, 0);
  await pen("mousePressed", 100, 0.2);
  for (let i = 1; i <= 8; i++) await pen("mouseMoved", 100 + i * 10, 0.2 + i * 0.08);
  assert.equal(await row(page, "pointerType"), "pen");
  assert.equal(await row(page, "mode"), "硬件真实压感");
  await pen("mouseReleased", 190, 0);

  // Hovering with the barrel button held.
  await cdp.send("Input.dispatchMouseEvent", {
    type: "mouseMoved",
    x: 150,
    y: 320,
    pointerType: "pen",
    button: "none",
    buttons: 2,
  });
  assert.equal(await row(page, "buttons"), "2 (0b000010) · BARREL1");
  assert.deepEqual(await axeViolations(page, undefined, ".vel-pen-box"), []);
});

test("a 240 Hz stream reads about 240 Hz, and 0 Hz half a second after it stops", async (ctx) => {
  const { page } = await open(ctx);
  const during = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const start = performance.now();
        let sent = 0;
        const readings = [];
        const frame = () => {
          const now = performance.now();
          const due = Math.floor(((now - start) * 240) / 1000);
          for (; sent < due; sent++) {
            window.dispatchEvent(
              new PointerEvent("pointermove", {
                pointerId: 7,
                pointerType: "pen",
                clientX: 100 + (sent % 50),
                clientY: 200,
                pressure: 0,
                buttons: 0,
              }),
            );
          }
          if (now - start > 600)
            readings.push(document.querySelector('[data-hud-row="rate"]').textContent);
          if (now - start < 1200) requestAnimationFrame(frame);
          else resolve(readings);
        };
        requestAnimationFrame(frame);
      }),
  );
  const rates = during.map((t) => Number(/^(\d+) Hz$/.exec(t)[1]));
  assert.ok(rates.length > 5, JSON.stringify(during));
  for (const r of rates)
    assert.ok(r >= 220 && r <= 260, `rate ${r} Hz in ${JSON.stringify(during)}`);
  await page.waitForTimeout(650);
  assert.equal(await row(page, "rate"), "0 Hz");
});
