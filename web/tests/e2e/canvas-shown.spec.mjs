// What the canvas shows, read back from its canvases in Chromium: a highlighted
// author against the others, the paper under an empty stroke canvas, a pulled
// stroke held back and faded in, and an offscreen view that paints nothing.
import { assert, pageResult, test } from "./harness.mjs";

async function open({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 800, height: 500 });
  await page.goto(testPageUrl("canvas-shown.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api };
}

const LEFT = { x0: 40, y0: 80, x1: 280, y1: 160 };
const RIGHT = { x0: 320, y0: 80, x1: 560, y1: 160 };
const two = [
  { id: "a", x0: 60, x1: 260, y: 120, fields: { authorUserId: "ann" } },
  { id: "b", x0: 340, x1: 540, y: 120, fields: { authorUserId: "bob" } },
];

test("a highlighted author's strokes stay solid while the others fade to 0.14", async (ctx) => {
  const { api } = await open(ctx);
  await api("put", two);
  const [a, b] = [await api("ink", LEFT), await api("ink", RIGHT)];
  assert.ok(a > 10_000 && Math.abs(a - b) < a * 0.05, `ann ${a}, bob ${b} before highlighting`);

  await api("authors", [], "ann");
  const [ha, hb] = [await api("ink", LEFT), await api("ink", RIGHT)];
  assert.ok(Math.abs(ha - a) < a * 0.02, `ann's ink went from ${a} to ${ha}`);
  assert.ok(hb > 0 && hb < b * 0.2, `bob's ink is ${hb} of ${b}`);

  await api("authors", ["ann"], null);
  assert.equal(await api("ink", LEFT), 0, "a hidden author's stroke is still painted");
  assert.ok(Math.abs((await api("ink", RIGHT)) - b) < b * 0.02);
});

test("a surface with paper shows its pattern under an empty stroke canvas and sets the highlighter blend", async (ctx) => {
  const { api } = await open(ctx);
  assert.equal(await api("paperColours").then((c) => c.length), 0, "paper canvas without paper");
  await api("setProps", {
    paper: { pattern: "grid", tone: "kokuyo", spacing: 28, opacity: 0.85 },
  });
  assert.equal(await api("ink"), 0);
  const colours = await api("paperColours");
  // #F8F7F0 fills the sheet; the grid lines take a good share of the rest.
  assert.equal(colours[0].rgba, "248,247,240,255");
  const lines = colours.slice(1).reduce((n, c) => n + c.count, 0);
  assert.ok(lines > colours[0].count * 0.04, `only ${lines} line pixels`);

  await api("setProps", { artboard: { preset: "custom", width: 200, height: 120, x: 50, y: 50 } });
  assert.deepEqual(await api("paperPixel", 450, 300), [232, 233, 237, 255], "desk outside");
  const inside = await api("paperPixel", 61, 61);
  assert.ok(inside[3] === 255 && inside[0] > 200, `sheet pixel ${inside}`);

  // Highlighter ink multiplies on light paper and screens on dark paper.
  const marker = { kind: "highlighter", id: "hl", name: "hl", color: "#FFD400", size: 14 };
  await api("put", [
    { ...two[0], fields: { layerId: "tool:highlighter", brush: { ...marker, opacity: 0.45 } } },
  ]);
  assert.deepEqual(await api("blends"), ["multiply", ""]);
  await api("setProps", { paper: { pattern: "grid", tone: "dark", spacing: 28, opacity: 0.85 } });
  assert.deepEqual(await api("blends"), ["screen", ""]);
});

test("a pulled stroke is hidden while the pull catches up and fades in after it", async (ctx) => {
  const { api } = await open(ctx);
  await api("put", [two[0]]);
  const { during, after } = await api("pull", RIGHT);
  assert.equal(during.phase, "CATCHING_UP");
  assert.equal(during.ink, 0, "the pulled stroke showed while catching up");
  const final = after[after.length - 1];
  assert.equal(final.phase, "EDITING");
  assert.ok(final.ink > 10_000, `the pulled stroke holds ${final.ink} after the fade`);
  const first = after.find((f) => f.ink > 0);
  assert.ok(first && first.ms < 300, `nothing painted early: ${JSON.stringify(after)}`);
  assert.ok(first.ink < final.ink * 0.9, `first frame ${first.ink} of ${final.ink}: no fade`);
  // Opacity only grows during the fade.
  for (let i = 1; i < after.length; i++) assert.ok(after[i].ink >= after[i - 1].ink * 0.98);
});

test("an offscreen canvas paints nothing and repaints on return", async (ctx) => {
  const { api } = await open(ctx);
  await api("put", [two[0]]);
  const before = await api("ink");
  assert.ok(before > 10_000);
  await api("setProps", { offscreen: true });
  await api("put", two);
  assert.equal(await api("ink", RIGHT), 0, "a stroke painted while offscreen");
  await api("setProps", { offscreen: false });
  assert.ok(Math.abs((await api("ink", RIGHT)) - before) < before * 0.05, "no repaint on return");
  assert.ok(Math.abs((await api("ink", LEFT)) - before) < before * 0.05);
});
