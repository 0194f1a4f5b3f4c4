// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { screenToWorld, type Camera } from "../../core/boardContent";
import { canvasCenter, fitCamera, revealCamera, searchRingRect, zoomAt } from "./camera";
import { CameraController, attachCanvasWheel, wheelBelongsToCanvas } from "./cameraController";
import { ROUTED_WHEEL_EVENT } from "../../pen-tools/model/wheelRouting";

const size = { width: 800, height: 600 };

describe("wheel zoom about the pointer", () => {
  const spin = (deltaY: number, turns: number) => {
    const zooms: number[] = [];
    const controller = new CameraController({ x: 30, y: -20, zoom: 1 }, false, {
      onZoomChange: (z) => zooms.push(z),
    });
    const q = { x: 312, y: 207 };
    const world = screenToWorld(controller.camera, q);
    for (let i = 0; i < turns; i++) controller.wheel({ deltaY, deltaMode: 0 }, q);
    return { camera: controller.camera, world, q, zooms };
  };

  it.each([
    ["in", -100, 5],
    ["out", 100, 0.1],
  ])("zooming %s stops at %d with the point under the pointer fixed", (_dir, deltaY, limit) => {
    const { camera, world, q, zooms } = spin(deltaY, 200);
    expect(camera.zoom).toBe(limit);
    const after = screenToWorld(camera, q);
    expect(after.x).toBeCloseTo(world.x, 6);
    expect(after.y).toBeCloseTo(world.y, 6);
    // Each step until the limit reported a new zoom, none after it.
    expect(zooms.at(-1)).toBe(limit);
    expect(new Set(zooms).size).toBe(zooms.length);
  });

  it.each([0, Number.NaN, Infinity])("a delta of %d changes nothing", (deltaY) => {
    const changes: Camera[] = [];
    const controller = new CameraController({ x: 1, y: 2, zoom: 1.5 }, false, {
      onCameraChange: (c) => changes.push(c),
    });
    controller.wheel({ deltaY, deltaMode: 0 }, { x: 40, y: 40 });
    expect(controller.camera).toEqual({ x: 1, y: 2, zoom: 1.5 });
    expect(changes).toEqual([]);
  });

  it("zooms by lines and pages as converted pixels", () => {
    const byLines = new CameraController({ x: 0, y: 0, zoom: 1 }, false);
    byLines.wheel({ deltaY: 3, deltaMode: 1 }, { x: 0, y: 0 }, "fast");
    expect(byLines.camera.zoom).toBeCloseTo(Math.exp(-48 * 0.0012), 10);
  });

  it("keeps a pinch anchor under the moved midpoint", () => {
    const camera = { x: 10, y: 10, zoom: 1 };
    const next = zoomAt(camera, { x: 100, y: 100 }, 2, 5, -5);
    expect(next).toEqual({ x: 105 - 90 * 2, y: 95 - 90 * 2, zoom: 2 });
  });
});

describe("finite mode", () => {
  it("never moves its own position; the host gets pans and zooms", () => {
    const pans: [number, number][] = [];
    const zooms: number[] = [];
    const controller = new CameraController({ x: 0, y: -400, zoom: 1 }, true, {
      onPan: (dx, dy) => pans.push([dx, dy]),
      onZoomChange: (z) => zooms.push(z),
    });
    expect(controller.wheel({ deltaY: 100, deltaMode: 0 }, { x: 5, y: 5 })).toBe(false);
    controller.beginDrag({ x: 10, y: 10 });
    controller.dragTo({ x: 14, y: 30 });
    controller.dragTo({ x: 15, y: 31 });
    controller.fingers({ kind: "pinch", anchor: { x: 0, y: 0 }, scale: 2, dx: 3, dy: 4 });
    expect(controller.camera).toEqual({ x: 0, y: -400, zoom: 1 });
    expect(pans).toEqual([
      [4, 20],
      [1, 1],
      [3, 4],
    ]);
    expect(zooms).toEqual([2]);
    controller.setInputs(2, { x: 7, y: -300 });
    expect(controller.camera).toEqual({ x: 7, y: -300, zoom: 2 });
  });
});

describe("drag pan", () => {
  it("sets the position to the start plus the movement and reports it", () => {
    const origins: unknown[] = [];
    const controller = new CameraController({ x: 5, y: 5, zoom: 2 }, false, {
      onOriginChange: (o) => origins.push(o),
    });
    controller.beginDrag({ x: 100, y: 100 });
    controller.dragTo({ x: 90, y: 130 });
    controller.dragTo({ x: 80, y: 120 });
    controller.endDrag();
    controller.dragTo({ x: 0, y: 0 });
    expect(controller.camera).toEqual({ x: -15, y: 25, zoom: 2 });
    expect(origins).toEqual([
      { x: -5, y: 35 },
      { x: -15, y: 25 },
    ]);
  });
});

describe("fit", () => {
  it("gives (0, 0, 1) for an empty canvas", () => {
    expect(fitCamera(undefined, size)).toEqual({ x: 0, y: 0, zoom: 1 });
    const controller = new CameraController({ x: 300, y: 40, zoom: 3 }, false);
    controller.fit(undefined, size);
    expect(controller.camera).toEqual({ x: 0, y: 0, zoom: 1 });
  });

  it("never zooms a small drawing beyond 2 and centres it", () => {
    const camera = fitCamera({ minX: 10, minY: 10, maxX: 20, maxY: 30 }, size);
    expect(camera).toEqual({ x: 400 - 15 * 2, y: 300 - 20 * 2, zoom: 2 });
  });

  it("shows a large drawing whole within the margins", () => {
    const camera = fitCamera({ minX: 0, minY: 0, maxX: 1400, maxY: 900 }, size);
    expect(camera.zoom).toBeCloseTo(Math.min(700 / 1400, 450 / 900), 10);
  });
});

describe("search reveal", () => {
  const current = { x: 0, y: 0, zoom: 1.5 };
  it("never zooms in and centres the box", () => {
    expect(revealCamera(current, { minX: 0, minY: 0, maxX: 10, maxY: 10 }, size)).toEqual({
      x: 400 - 5 * 1.5,
      y: 300 - 5 * 1.5,
      zoom: 1.5,
    });
  });

  it("zooms out only as far as leaves 14 px on each side", () => {
    const box = { minX: 0, minY: 0, maxX: 1544, maxY: 100 };
    expect(revealCamera(current, box, size).zoom).toBeCloseTo(772 / 1544, 10);
  });

  it("moves once per nonce and never while hidden", () => {
    const controller = new CameraController(current, false);
    const box = { minX: 0, minY: 0, maxX: 10, maxY: 10 };
    expect(controller.reveal(box, { width: 0, height: 0 }, 1)).toBe(false);
    expect(controller.reveal(box, size, 1)).toBe(true);
    controller.panBy(50, 0);
    expect(controller.reveal(box, size, 1)).toBe(false);
    expect(controller.reveal(box, size, 2)).toBe(true);
  });

  it("rings the box 3 px outside in screen space", () => {
    expect(
      searchRingRect({ x: 10, y: 20, zoom: 2 }, { minX: 0, minY: 0, maxX: 5, maxY: 5 }),
    ).toEqual({
      minX: 7,
      minY: 17,
      maxX: 23,
      maxY: 33,
    });
  });
});

describe("canvasCenter", () => {
  const camera = { x: 0, y: 0, zoom: 2 };
  it("uses the part of the canvas inside the window", () => {
    // Canvas 1000 wide starting 200 left of the window: visible 0..800.
    expect(canvasCenter(camera, { left: -200, top: 0, width: 1000, height: 600 }, size)).toEqual({
      x: 300,
      y: 150,
    });
  });

  it("falls back to the element centre when none of it is visible", () => {
    expect(canvasCenter(camera, { left: 900, top: 0, width: 100, height: 100 }, size)).toEqual({
      x: 25,
      y: 25,
    });
  });
});

describe("canvas wheel listening", () => {
  const mount = () => {
    document.body.innerHTML = `
      <div class="vel-canvas" data-target-id="board:a" id="canvas">
        <textarea id="text"></textarea><div id="plain"></div>
      </div>`;
    const el = document.getElementById("canvas")!;
    const controller = new CameraController({ x: 0, y: 0, zoom: 1 }, false);
    const stop = attachCanvasWheel(el, controller, {
      sensitivity: () => "normal",
      origin: () => ({ x: 100, y: 50 }),
    });
    return { el, controller, stop };
  };

  it("zooms about the routed pen point in canvas pixels", () => {
    const { el, controller, stop } = mount();
    const routed = new CustomEvent(ROUTED_WHEEL_EVENT, {
      bubbles: true,
      cancelable: true,
      detail: { deltaY: -100, deltaMode: 0, deltaX: 0, clientX: 300, clientY: 250 },
    });
    document.getElementById("plain")!.dispatchEvent(routed);
    expect(routed.defaultPrevented).toBe(true);
    const q = { x: 200, y: 200 };
    const world = screenToWorld(controller.camera, q);
    expect(world.x).toBeCloseTo(200, 9);
    expect(world.y).toBeCloseTo(200, 9);
    expect(controller.camera.zoom).toBeGreaterThan(1);
    stop();
    el.dispatchEvent(
      new CustomEvent(ROUTED_WHEEL_EVENT, { detail: { deltaY: -100, deltaMode: 0 } }),
    );
  });

  it("leaves wheels over a text area and other wheel zones alone", () => {
    const { el, controller } = mount();
    const wheel = new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: 100 });
    document.getElementById("text")!.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(false);
    expect(controller.camera.zoom).toBe(1);
    el.setAttribute("data-wheel-zone", "mask-tape");
    expect(wheelBelongsToCanvas(el, el)).toBe(true);
    expect(wheelBelongsToCanvas(document.body, el)).toBe(false);
  });
});
