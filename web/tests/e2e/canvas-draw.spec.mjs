// The road of one pen stroke in Chromium: CDP pen input on an InfiniteCanvas,
// through the store and its flush into IndexedDB and the sync queue, painted
// on the canvas and read back after a reload.
import { assert, pageResult, test } from "./harness.mjs";

async function open({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 800, height: 500 });
  await page.goto(testPageUrl("canvas-draw.html"));
  const loaded = await pageResult(page);
  const cdp = await page.context().newCDPSession(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const pen = (type, x, y, { force = 0.6, tiltX = 15, tiltY = -10 } = {}) =>
    cdp.send("Input.dispatchMouseEvent", {
      type,
      x,
      y,
      pointerType: "pen",
      button: "left",
      buttons: type === "mouseReleased" ? 0 : 1,
      force: type === "mouseReleased" ? 0 : force,
      tiltX,
      tiltY,
      clickCount: type === "mouseMoved" ? 0 : 1,
    });
  const hover = (x, y) =>
    cdp.send("Input.dispatchMouseEvent", {
      type: "mouseMoved",
      x,
      y,
      pointerType: "pen",
      button: "none",
      buttons: 0,
    });
  /** Pen down on the first point, through the rest, up on the last. */
  const stroke = async (points, { holdMs = 0, whileHeld } = {}) => {
    const [x0, y0] = points[0];
    await hover(x0, y0);
    await pen("mousePressed", x0, y0);
    for (const [x, y] of points.slice(1)) await pen("mouseMoved", x, y);
    if (holdMs) await page.waitForTimeout(holdMs);
    await whileHeld?.();
    const [xn, yn] = points[points.length - 1];
    await pen("mouseReleased", xn, yn);
  };
  /** A still mouse double click. */
  const doubleClick = async (x, y) => {
    for (const clickCount of [1, 2]) {
      for (const type of ["mousePressed", "mouseReleased"]) {
        await cdp.send("Input.dispatchMouseEvent", {
          type,
          x,
          y,
          button: "left",
          buttons: type === "mousePressed" ? 1 : 0,
          clickCount,
        });
      }
    }
  };
  return { page, api, stroke, hover, doubleClick, loaded };
}

const wave = Array.from({ length: 25 }, (_, i) => [80 + i * 12, 150 + Math.sin(i / 3) * 30]);

test("a pen stroke is stored, queued compact, painted and survives a reload", async (ctx) => {
  const { page, api, stroke, loaded } = await open(ctx);
  assert.equal(loaded.loaded, 0);
  await stroke(wave);
  const [s] = await api("strokes");
  assert.ok(s, "no stroke reached the store");
  assert.equal(s.layerId, "tool:gel");
  assert.equal(s.pointerType, "pen");
  assert.equal(s.brush.kind, "gel");
  assert.deepEqual([s.brush.id, s.brush.color, s.brush.size], ["gel", "#202124", 3.5]);
  assert.ok(s.points.length >= 20, `only ${s.points.length} samples`);
  assert.ok(Math.abs(s.points[0].pressure - 0.6) < 0.01, `pressure ${s.points[0].pressure}`);
  assert.equal(s.points[0].tiltX, 15);
  // The box holds every sample, grown by the brush's reach.
  assert.ok(s.bbox.minX < 80 && s.bbox.maxX > 368, JSON.stringify(s.bbox));
  assert.ok(s.bbox.minY < 120 && s.bbox.maxY > 179, JSON.stringify(s.bbox));

  await api("flush");
  const { strokes: rows, ops } = await api("rows");
  assert.deepEqual(
    rows.map((r) => r.id),
    [s.id],
  );
  const put = ops.find((op) => op.entityId === s.id);
  assert.equal(put?.action, "put");
  assert.equal(put.collection, "strokes");
  assert.equal(put.documentId, "draw-e2e");
  assert.ok(put.value.compactPoints, "the queued put is not compact");
  assert.equal(put.value.points, undefined);

  const painted = await api("painted");
  assert.ok(painted.static > 500, `static canvas holds ${painted.static} ink pixels`);
  assert.equal(painted.live, 0, "the live canvas still holds the finished stroke");

  await page.reload();
  const again = await pageResult(page);
  assert.equal(again.loaded, 1);
  assert.deepEqual(
    (await api("strokes")).map((r) => r.id),
    [s.id],
  );
  const repainted = await api("painted");
  assert.ok(
    Math.abs(repainted.static - painted.static) < painted.static * 0.02,
    `${repainted.static} ink pixels after the reload, ${painted.static} before`,
  );
});

test("a one-sample stroke is stored with its one point", async (ctx) => {
  const { api, stroke } = await open(ctx);
  await stroke([[200, 200]]);
  const list = await api("strokes");
  assert.equal(list.length, 1);
  assert.equal(list[0].points.length, 1);
  assert.ok((await api("painted")).static > 0, "the dot was not painted");
});

test("a shape dragged under 3 px is dropped; a real drag is stored as a shape", async (ctx) => {
  const { api, stroke } = await open(ctx);
  await api("setTool", "shape");
  await stroke([
    [200, 200],
    [201, 201],
  ]);
  assert.equal((await api("strokes")).length, 0);
  await stroke([
    [200, 200],
    [240, 230],
    [300, 260],
  ]);
  const [shape] = await api("strokes");
  assert.equal(shape.layerId, "tool:shape");
  assert.equal(shape.brush.id, "shape");
  assert.equal(shape.shape.kind, "rect");
  assert.deepEqual(
    [shape.shape.x1, shape.shape.y1, shape.shape.x2, shape.shape.y2],
    [200, 200, 300, 260],
  );
});

test("holding the pen at the end of a loop snaps it to a circle", async (ctx) => {
  const { api, stroke } = await open(ctx);
  const loop = Array.from({ length: 49 }, (_, i) => {
    const a = (i / 48) * Math.PI * 2;
    return [300 + Math.cos(a) * 80, 200 + Math.sin(a) * 80];
  });
  let pill;
  await stroke(loop, { holdMs: 600, whileHeld: async () => (pill = await api("snapPill")) });
  // Straightening the fit to a circle is a guide of its own, which the pill names.
  assert.equal(pill, "1:1");
  const [s] = await api("strokes");
  assert.equal(s.snappedShape?.kind, "circle", JSON.stringify(s.snappedShape));
  assert.equal(s.layerId, "tool:gel");
  assert.ok(Math.abs(s.snappedShape.rx - 80) < 6, `radius ${s.snappedShape.rx}`);
});

test("a pen on a locked layer starts no stroke and the notice is taken", async (ctx) => {
  const { api, stroke } = await open(ctx);
  assert.equal(await api("lockLayer", "tool:gel"), true);
  await stroke(wave);
  assert.equal((await api("strokes")).length, 0);
  assert.equal(await api("layerNotice"), null, "the canvas left the notice unshown");
  assert.equal((await api("painted")).live, 0);
});

test("a smoothing-1 brush draws a ruler line with its guide on the raised active canvas", async (ctx) => {
  const { api, stroke } = await open(ctx);
  await api("setTool", "gel", { smoothing: 1 });
  const slightlyTilted = Array.from({ length: 21 }, (_, i) => [100 + i * 10, 200 + i * 0.25]);
  let during;
  await stroke(slightlyTilted, {
    whileHeld: async () => (during = [await api("activeZIndex"), await api("snapPill")]),
  });
  assert.deepEqual(during, ["1", "0° 水平"]);
  const [s] = await api("strokes");
  assert.ok(s.rulerSnap, "the stroke carries no ruler snap");
  assert.deepEqual(s.rulerSnap.start, { x: s.points[0].x, y: s.points[0].y });
  assert.equal(s.rulerSnap.end.y, s.points[0].y);
  assert.ok(Math.abs(s.rulerSnap.end.x - 300) < 0.5, JSON.stringify(s.rulerSnap));
  // The pill and the guide go with the pen; the canvas drops back once faded.
  assert.equal(await api("snapPill"), undefined);
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.equal(await api("activeZIndex"), "");
});

test("the T key and a still double click make notes that reach the database", async (ctx) => {
  const { page, api, hover, doubleClick } = await open(ctx);
  await api("setTool", "select-rect", { paper: { pattern: "ruled", spacing: 28 } });
  // The double click also makes this canvas the keyboard's target.
  await doubleClick(400, 300);
  const clicked = await api("editingNoteId");
  assert.ok(clicked, "the double click made no note");
  // The open note's editor has the keys: T types there, then Escape ends the edit.
  await page.keyboard.press("t");
  assert.equal(await api("editingNoteId"), clicked);
  assert.equal(await page.inputValue("textarea.vel-note-editor"), "t");
  await page.keyboard.press("Escape");
  assert.equal(await api("editingNoteId"), null);
  await hover(200, 150);
  assert.equal((await api("nib")).display, "none", "a selection tool shows no nib");
  await page.keyboard.press("t");
  const typed = await api("editingNoteId");
  assert.ok(typed && typed !== clicked, "the T-key note did not open for editing");

  await api("flush");
  const { notes } = await api("rows");
  const byId = Object.fromEntries(notes.map((n) => [n.id, n]));
  assert.equal(notes.length, 2);
  assert.deepEqual(
    [byId[typed].x, byId[typed].y, byId[typed].height, byId[typed].width, byId[typed].content],
    [200, 140, 28, 280, ""],
  );
  assert.deepEqual(
    [byId[clicked].x, byId[clicked].y, byId[clicked].layerId, byId[clicked].content],
    [400, 280, "tool:text", "t"],
  );
  assert.equal(byId[clicked].fontSize, 15);
});

test("the nib follows a hovering pen at the brush's size", async (ctx) => {
  const { api, hover } = await open(ctx);
  await hover(150, 120);
  assert.deepEqual(await api("nib"), {
    display: "block",
    transform: "translate(148.25px, 118.25px)",
  });
  await hover(260, 90);
  assert.equal((await api("nib")).transform, "translate(258.25px, 88.25px)");
});

test("a stroke canvas with nothing on it is hidden until ink lands on it", async (ctx) => {
  const { api, stroke } = await open(ctx);
  await api("loadBoard", 300);
  const before = await api("strokeCanvases");
  assert.ok(before.length >= 2, `${before.length} stroke canvases`);
  for (const c of before) assert.equal(c.visibility, c.ink > 0 ? "" : "hidden", JSON.stringify(c));
  const hiddenBefore = before.filter((c) => c.visibility === "hidden").length;
  assert.ok(hiddenBefore >= 1, "no empty stroke canvas on the board");
  await api("setTool", "highlighter");
  await stroke(wave);
  const after = await api("strokeCanvases");
  for (const c of after) assert.equal(c.visibility, c.ink > 0 ? "" : "hidden", JSON.stringify(c));
  assert.ok(after.filter((c) => c.visibility === "hidden").length < hiddenBefore);
});
