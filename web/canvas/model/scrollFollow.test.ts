import { describe, expect, it } from "vitest";
import { viewportFrom } from "../../collab/model/liveMessages";
import { followedScroll, pageOffsetRatioOf, scrollFollowStep } from "./scrollFollow";

const PAGE = { top: 1200, height: 1000 };
const view = (fields: Record<string, number>) => ({ x: 0, y: 0, zoom: 1, ...fields });

describe("where a scrolling reader goes for a followed viewport", () => {
  it.each([
    [
      "the middle of the page by its ratio",
      view({ pageOffsetRatio: 0.5 }),
      PAGE,
      { left: 0, top: 1300 },
    ],
    [
      "a ratio above 1 is the page's end",
      view({ pageOffsetRatio: 3 }),
      PAGE,
      { left: 0, top: 1800 },
    ],
    [
      "a ratio near the top stays in the scroller",
      view({ pageOffsetRatio: 0 }),
      { top: 100, height: 500 },
      { left: 0, top: 0 },
    ],
    [
      "a negative x is the left edge",
      view({ x: -40, pageOffsetRatio: 0.5 }),
      PAGE,
      { left: 0, top: 1300 },
    ],
    ["the top of the document", view({ y: 300, scrollY: 0 }), PAGE, { left: 0, top: 0 }],
    [
      "the offset in the page",
      view({ x: 30, y: 250, scrollY: 1450 }),
      PAGE,
      { left: 30, top: 1450 },
    ],
    [
      "no page box: the reported scroll",
      view({ y: 250, scrollY: 1450 }),
      undefined,
      { left: 0, top: 1450 },
    ],
    ["no page box and no scroll: y", view({ y: 250 }), undefined, { left: 0, top: 250 }],
  ])("%s", (_name, viewport, page, wanted) => {
    expect(followedScroll(viewport, page, 800)).toEqual(wanted);
  });

  it("refuses a report without a finite position", () => {
    expect(followedScroll(view({ x: Number.NaN }), PAGE, 800)).toBeUndefined();
  });

  it("measures where the view's middle sits in a page", () => {
    expect(pageOffsetRatioOf(1000, 800, PAGE)).toBe(0.2);
    expect(pageOffsetRatioOf(0, 800, PAGE)).toBe(0);
    expect(pageOffsetRatioOf(5000, 800, PAGE)).toBe(1);
    expect(pageOffsetRatioOf(10, 800, { top: 0, height: 0 })).toBe(0);
  });

  it("eases there and snaps at the end, at once when motion is reduced", () => {
    let at = { left: 0, top: 0 };
    const wanted = { left: 0, top: 1400 };
    const seen: number[] = [];
    for (let i = 0; i < 200 && at.top !== wanted.top; i++) {
      at = scrollFollowStep(at, wanted, 16, false);
      seen.push(at.top);
    }
    expect(seen.length).toBeGreaterThan(3);
    expect(seen.every((top, i) => i === 0 || top > seen[i - 1]!)).toBe(true);
    expect(at).toEqual(wanted);
    expect(scrollFollowStep({ left: 0, top: 0 }, wanted, 16, true)).toEqual(wanted);
  });

  it("keeps a reader's scroll fields of a received viewport", () => {
    const message = viewportFrom({
      clientId: "c1",
      activeTargetId: "pdf-page:d:3",
      page: 3,
      viewport: { x: 0, y: 10, zoom: 1.2, scrollY: 1210, pageOffsetRatio: 0.4 },
    });
    expect(message?.viewport).toEqual({
      x: 0,
      y: 10,
      zoom: 1.2,
      scrollY: 1210,
      pageOffsetRatio: 0.4,
    });
    expect(
      viewportFrom({
        clientId: "c1",
        activeTargetId: "pdf-page:d:3",
        viewport: { x: 0, y: 10, zoom: 1, pageOffsetRatio: "half" },
      }),
    ).toBeNull();
  });
});
