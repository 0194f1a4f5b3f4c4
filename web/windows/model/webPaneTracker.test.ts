// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { openCoveringOverlay } from "../../core/coveringOverlays";
import type { Bounds, WebPaneFacade } from "../../platform/adapter";
import { PANE_CLOSED, ZERO_BOUNDS, trackWebPane, visibleClientRect } from "./webPaneTracker";

interface Deferred {
  resolve(value?: unknown): void;
  reject(error: Error): void;
}

/** A facade that records every call and answers when the test says so. */
function fakeFacade() {
  const calls: { name: string; args: unknown[]; answer: Deferred }[] = [];
  const record =
    (name: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => calls.push({ name, args, answer: { resolve, reject } }));
  const facade = {
    open: record("open"),
    navigate: record("navigate"),
    control: record("control"),
    openExternal: record("openExternal"),
    setBounds: record("setBounds"),
    close: record("close"),
    getAnchor: record("getAnchor"),
    seekAnchor: record("seekAnchor"),
    captureRegion: record("captureRegion"),
  } as unknown as WebPaneFacade;
  const named = (name: string) => calls.filter((c) => c.name === name);
  return { facade, named };
}

function placeholder(rect: { left: number; top: number; width: number; height: number }) {
  const element = document.createElement("div");
  document.body.append(element);
  const box = { ...rect };
  element.getBoundingClientRect = () =>
    ({
      left: box.left,
      top: box.top,
      right: box.left + box.width,
      bottom: box.top + box.height,
      width: box.width,
      height: box.height,
    }) as DOMRect;
  return { element, box };
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined)));
const settle = async () => {
  for (let i = 0; i < 3; i++) {
    await Promise.resolve();
    await frame();
  }
};
const resize = () => window.dispatchEvent(new Event("resize"));
const URL_A = "https://example.com/";

afterEach(() => {
  document.body.replaceChildren();
});

describe("visibleClientRect", () => {
  it.each([
    [
      "inside",
      { left: 10.2, top: 20.7, width: 100, height: 50 },
      { x: 11, y: 21, width: 99, height: 49 },
    ],
    [
      "half above",
      { left: 0, top: -40, width: 200, height: 100 },
      { x: 0, y: 0, width: 200, height: 60 },
    ],
    [
      "past the right",
      { left: 900, top: 0, width: 400, height: 100 },
      { x: 900, y: 0, width: 124, height: 100 },
    ],
    ["fully out", { left: 0, top: -300, width: 200, height: 100 }, ZERO_BOUNDS],
    ["no size", { left: 10, top: 10, width: 0, height: 0 }, ZERO_BOUNDS],
  ])("%s", (_, rect, expected) => {
    window.innerWidth = 1024;
    window.innerHeight = 768;
    expect(visibleClientRect(placeholder(rect).element)).toEqual(expected);
  });
});

describe("trackWebPane", () => {
  it("opens only once the placeholder has a size, then follows it", async () => {
    const { facade, named } = fakeFacade();
    const { element, box } = placeholder({ left: 0, top: 0, width: 0, height: 0 });
    const tracker = trackWebPane(facade, element, URL_A, vi.fn(), vi.fn());
    await settle();
    expect(named("open")).toHaveLength(0);
    Object.assign(box, { left: 20, top: 30, width: 300, height: 200 });
    resize();
    await settle();
    expect(named("open").map((c) => c.args.slice(1, 3))).toEqual([
      [URL_A, { x: 20, y: 30, width: 300, height: 200 }],
    ]);
    named("open")[0]!.answer.resolve();
    await settle();
    // The rectangle it opened with is not sent again.
    expect(named("setBounds")).toHaveLength(0);
    tracker.dispose();
  });

  it("sends one further call with the last rectangle after twenty changes in flight", async () => {
    const { facade, named } = fakeFacade();
    const { element, box } = placeholder({ left: 0, top: 0, width: 100, height: 100 });
    const tracker = trackWebPane(facade, element, URL_A, vi.fn(), vi.fn());
    named("open")[0]!.answer.resolve();
    await settle();
    box.width = 150;
    resize();
    await settle();
    expect(named("setBounds")).toHaveLength(1);
    for (let i = 1; i <= 20; i++) {
      box.left = i;
      resize();
    }
    await settle();
    expect(named("setBounds")).toHaveLength(1);
    named("setBounds")[0]!.answer.resolve();
    await settle();
    expect(named("setBounds").map((c) => c.args[1])).toEqual([
      { x: 0, y: 0, width: 150, height: 100 },
      { x: 20, y: 0, width: 150, height: 100 },
    ]);
    tracker.dispose();
  });

  it("hides the pane while frozen or covered by a dialog or a menu over it", async () => {
    const { facade, named } = fakeFacade();
    const { element } = placeholder({ left: 10, top: 10, width: 100, height: 80 });
    const tracker = trackWebPane(facade, element, URL_A, vi.fn(), vi.fn());
    named("open")[0]!.answer.resolve();
    await settle();
    const answerAll = async () => {
      await settle();
      for (const c of named("setBounds")) c.answer.resolve();
      await settle();
    };
    tracker.freeze(true);
    await answerAll();
    tracker.freeze(false);
    await answerAll();
    const closeDialog = openCoveringOverlay();
    await answerAll();
    closeDialog();
    await answerAll();
    // A menu elsewhere on the page leaves it alone; one over it hides it.
    const far = openCoveringOverlay(() => ({ left: 500, top: 500, right: 600, bottom: 600 }));
    await answerAll();
    const near = openCoveringOverlay(() => ({ left: 50, top: 0, right: 90, bottom: 30 }));
    await answerAll();
    near();
    far();
    await answerAll();
    const shown = { x: 10, y: 10, width: 100, height: 80 };
    expect(named("setBounds").map((c) => c.args[1] as Bounds)).toEqual([
      ZERO_BOUNDS,
      shown,
      ZERO_BOUNDS,
      shown,
      ZERO_BOUNDS,
      shown,
    ]);
    tracker.dispose();
  });

  it("does not open under an open dialog", async () => {
    const { facade, named } = fakeFacade();
    const closeDialog = openCoveringOverlay();
    const { element } = placeholder({ left: 0, top: 0, width: 100, height: 100 });
    const tracker = trackWebPane(facade, element, URL_A, vi.fn(), vi.fn());
    await settle();
    expect(named("open")).toHaveLength(0);
    closeDialog();
    await settle();
    expect(named("open")).toHaveLength(1);
    tracker.dispose();
  });

  it("disposed before the open completes: waiting calls fail and a late pane is closed", async () => {
    const { facade, named } = fakeFacade();
    const { element } = placeholder({ left: 0, top: 0, width: 100, height: 100 });
    const onNavigation = vi.fn();
    const tracker = trackWebPane(facade, element, URL_A, vi.fn(), onNavigation);
    const waiting = tracker.getAnchor();
    tracker.dispose();
    await expect(waiting).rejects.toThrow(PANE_CLOSED);
    await expect(tracker.navigate("https://example.org/")).rejects.toThrow(PANE_CLOSED);
    expect(named("close")).toHaveLength(0);
    const report = named("open")[0]!.args[3] as (r: unknown) => void;
    report({ url: "https://example.com/x", canGoBack: true, canGoForward: false });
    expect(onNavigation).not.toHaveBeenCalled();
    // The host opened it anyway: it is closed, not left over the page.
    named("open")[0]!.answer.resolve();
    await settle();
    expect(named("close").map((c) => c.args[0])).toEqual([named("open")[0]!.args[0]]);
    expect(named("getAnchor")).toHaveLength(0);
  });

  it("reports failures of open and setBounds, and passes reports of the right shape", async () => {
    const { facade, named } = fakeFacade();
    const { element, box } = placeholder({ left: 0, top: 0, width: 100, height: 100 });
    const onError = vi.fn();
    const onNavigation = vi.fn();
    const tracker = trackWebPane(facade, element, URL_A, onError, onNavigation);
    const report = named("open")[0]!.args[3] as (r: unknown) => void;
    report({ url: "https://example.com/a", canGoBack: true, canGoForward: false });
    report("nonsense");
    expect(onNavigation.mock.calls).toEqual([
      [{ url: "https://example.com/a", canGoBack: true, canGoForward: false }],
    ]);
    named("open")[0]!.answer.resolve();
    await settle();
    box.height = 120;
    resize();
    await settle();
    named("setBounds")[0]!.answer.reject(new Error("gone"));
    await settle();
    expect(onError).toHaveBeenCalledTimes(1);
    const pending = tracker.control("back");
    await settle();
    expect(named("control")[0]!.args).toEqual([named("open")[0]!.args[0], "back"]);
    named("control")[0]!.answer.resolve("ok");
    await expect(pending).resolves.toBe("ok");
    tracker.dispose();
    expect(named("close")).toHaveLength(1);

    const failing = fakeFacade();
    const other = trackWebPane(failing.facade, element, URL_A, onError, vi.fn());
    failing.named("open")[0]!.answer.reject(new Error("no"));
    await settle();
    expect(onError).toHaveBeenCalledTimes(2);
    await expect(other.capture()).rejects.toThrow(PANE_CLOSED);
    other.dispose();
  });
});
