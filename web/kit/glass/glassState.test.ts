// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createGlassKit, FADED_CLASS, type GlassEnvironment, type GlassKit } from "./glassState";

// happy-dom lays nothing out, so each element's box comes from this table.
const boxes = new Map<Element, DOMRect>();
let gate: string[];

function box(left: number, top: number, width: number, height: number): DOMRect {
  return {
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
    x: left,
    y: top,
  } as DOMRect;
}

function place(html: string, rect: DOMRect): HTMLElement {
  const holder = document.createElement("div");
  holder.innerHTML = html;
  const element = holder.firstElementChild as HTMLElement;
  document.body.append(element);
  boxes.set(element, rect);
  return element;
}

function makeKit(): GlassKit {
  const env: GlassEnvironment = {
    root: document.documentElement,
    win: window,
    requestFrame(callback) {
      const id = setTimeout(callback, 16);
      return () => clearTimeout(id);
    },
    setTimer(callback, ms) {
      const id = setTimeout(callback, ms);
      return () => clearTimeout(id);
    },
    holdGate: () => gate.push("hold"),
    releaseGate: () => gate.push("release"),
    measure: (element) => boxes.get(element) ?? box(0, 0, 0, 0),
  };
  return createGlassKit(env);
}

beforeEach(() => {
  vi.useFakeTimers();
  gate = [];
  boxes.clear();
  document.body.innerHTML = "";
  for (const name of ["data-vel-lock", "data-glass-motion", "data-optical-tier"]) {
    document.documentElement.removeAttribute(name);
  }
});
afterEach(() => vi.useRealTimers());

describe("proximity fade", () => {
  // capsule spans x 100..300, y 10..50; the pen comes from below
  it.each([
    [43, true],
    [44, false],
    [45, false],
  ])("a pen %s px below a capsule fades it: %s", (gap, faded) => {
    const capsule = place(`<div class="ws-capsule"></div>`, box(100, 10, 200, 40));
    const kit = makeKit();
    kit.enterWritingLock(200, 50 + gap);
    vi.advanceTimersByTime(16);
    expect(capsule.classList.contains(FADED_CLASS)).toBe(faded);
    expect(kit.proximityActive).toBe(faded);
  });

  it.each([
    // circular: near within half the larger side plus 44 px of the centre
    [60 + 43, true],
    [60 + 45, false],
  ])("the pen wheel at %s px from its centre is faded: %s", (distance, faded) => {
    const wheel = place(`<div class="rpw-root"></div>`, box(400, 400, 120, 100));
    const kit = makeKit();
    kit.enterWritingLock(460 + distance, 450);
    vi.advanceTimersByTime(16);
    expect(wheel.classList.contains(FADED_CLASS)).toBe(faded);
  });

  it("checks at most once per frame and uses the latest position", () => {
    const capsule = place(`<div data-lg-proximity-target></div>`, box(0, 0, 100, 40));
    const kit = makeKit();
    kit.enterWritingLock(500, 500);
    kit.recordVelFrame(1, 60, 60);
    vi.advanceTimersByTime(16);
    expect(capsule.classList.contains(FADED_CLASS)).toBe(true);
    kit.recordVelFrame(2, 600, 600);
    vi.advanceTimersByTime(16);
    expect(capsule.classList.contains(FADED_CLASS)).toBe(false);
  });

  it("pen-up restores faded chrome 200 ms later", () => {
    const capsule = place(`<div class="ws-capsule"></div>`, box(0, 0, 100, 40));
    const kit = makeKit();
    kit.enterWritingLock(50, 60);
    vi.advanceTimersByTime(16);
    kit.exitWritingLock();
    vi.advanceTimersByTime(199);
    expect(capsule.classList.contains(FADED_CLASS)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(capsule.classList.contains(FADED_CLASS)).toBe(false);
    expect(kit.proximityActive).toBe(false);
  });
});

describe("writing lock", () => {
  const lockAttr = () => document.documentElement.getAttribute("data-vel-lock");

  it("re-entry within 200 ms keeps the lock set throughout", () => {
    const kit = makeKit();
    const seen: string[] = [];
    kit.subscribe((telemetry) => seen.push(telemetry.lockState));
    kit.enterWritingLock(10, 10);
    kit.exitWritingLock();
    vi.advanceTimersByTime(150);
    expect(lockAttr()).toBe("writing");
    kit.enterWritingLock(10, 10);
    vi.advanceTimersByTime(400);
    expect(lockAttr()).toBe("writing");
    expect(kit.isWriting).toBe(true);
    expect(seen.slice(1).every((lock) => lock === "GLASS_VEL_LOCK")).toBe(true);
  });

  it("exit clears the lock, frame timing and motion, and releases the gate", () => {
    const kit = makeKit();
    kit.enterWritingLock();
    kit.recordVelFrame(100);
    kit.recordVelFrame(108);
    kit.recordVelFrame(116);
    expect(kit.telemetry).toMatchObject({ frameMs: 8, fps: 125, lockState: "GLASS_VEL_LOCK" });
    expect(document.documentElement.getAttribute("data-glass-motion")).toBe("active");
    kit.exitWritingLock();
    kit.exitWritingLock(); // a second exit while one is pending changes nothing
    expect(gate).toEqual(["hold", "release"]);
    vi.advanceTimersByTime(200);
    expect(lockAttr()).toBeNull();
    expect(kit.telemetry).toMatchObject({
      writing: false,
      lockState: "GLASS_LIVE",
      frameMs: 0,
      activeRafs: 0,
    });
    vi.advanceTimersByTime(10);
    expect(document.documentElement.getAttribute("data-glass-motion")).toBeNull();
  });

  it.each([110, 116])(
    "a frame at %s ms after one at 116 ms leaves the timing unchanged",
    (time) => {
      const kit = makeKit();
      kit.enterWritingLock();
      kit.recordVelFrame(100);
      kit.recordVelFrame(116);
      const before = { fps: kit.telemetry.fps, frameMs: kit.telemetry.frameMs };
      kit.recordVelFrame(time);
      expect({ fps: kit.telemetry.fps, frameMs: kit.telemetry.frameMs }).toEqual(before);
    },
  );

  it("keeps only the last 24 frame intervals and caps fps at 240", () => {
    const kit = makeKit();
    kit.enterWritingLock();
    let time = 0;
    kit.recordVelFrame(time);
    for (let i = 0; i < 30; i++) kit.recordVelFrame((time += 100));
    for (let i = 0; i < 24; i++) kit.recordVelFrame((time += 2));
    expect(kit.telemetry).toMatchObject({ frameMs: 2, fps: 240 });
  });

  it("measures the blur area on exit, capped at 25 %", () => {
    Object.assign(window, { innerWidth: 1000, innerHeight: 500 });
    place(`<div class="ws-capsule"></div>`, box(0, 0, 200, 50));
    place(`<div class="pane-tab-strip"></div>`, box(0, 0, 100, 50));
    const kit = makeKit();
    kit.enterWritingLock();
    kit.exitWritingLock();
    vi.advanceTimersByTime(200);
    expect(kit.telemetry.blurAreaPct).toBe(3);
    place(`<div class="compass-root"></div>`, box(0, 0, 1000, 500));
    kit.enterWritingLock();
    kit.exitWritingLock();
    vi.advanceTimersByTime(200);
    expect(kit.telemetry.blurAreaPct).toBe(25);
  });

  it("setOpticalTier writes the attribute and notifies", () => {
    const kit = makeKit();
    const tiers: string[] = [];
    kit.subscribe((telemetry) => tiers.push(telemetry.tier));
    kit.setOpticalTier("satin");
    expect(document.documentElement.getAttribute("data-optical-tier")).toBe("satin");
    expect(tiers).toEqual(["full", "satin"]);
  });
});
