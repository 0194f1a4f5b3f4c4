// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { swallowRestOfDoubleClick } from "./swallowRestOfDoubleClick";

const SECOND_HALF = ["pointerdown", "mousedown", "pointerup", "mouseup", "click", "dblclick"];

function surface() {
  const el = document.createElement("div");
  document.body.append(el);
  const seen: string[] = [];
  for (const type of SECOND_HALF) el.addEventListener(type, () => seen.push(type));
  return { el, seen };
}

const fire = (el: Element, type: string, x: number, y: number, pointerType = "mouse") =>
  el.dispatchEvent(
    type.startsWith("pointer")
      ? new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerType })
      : new MouseEvent(type, { bubbles: true, clientX: x, clientY: y }),
  );

afterEach(() => document.body.replaceChildren());

describe("swallowRestOfDoubleClick", () => {
  it("keeps the second half of a double click from what replaced the card, then lets presses through", () => {
    const { el, seen } = surface();
    swallowRestOfDoubleClick(100, 100);
    for (const type of SECOND_HALF) fire(el, type, 102, 101);
    expect(seen).toEqual([]);
    fire(el, "pointerdown", 102, 101);
    expect(seen).toEqual(["pointerdown"]);
  });

  it.each([
    ["a press elsewhere", 160, 100, "mouse", 0],
    ["a pen's press", 100, 100, "pen", 0],
    ["a press after the double-click time", 100, 100, "mouse", 600],
  ])("lets %s through, and everything after it", (_, x, y, pointerType, after) => {
    const { el, seen } = surface();
    let clock = 0;
    swallowRestOfDoubleClick(100, 100, window, () => clock);
    clock = after;
    fire(el, "pointerdown", x, y, pointerType);
    fire(el, "mousedown", x, y);
    expect(seen).toEqual(["pointerdown", "mousedown"]);
  });
});
