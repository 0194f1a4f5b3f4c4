// @vitest-environment happy-dom
import { act, useRef } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { Camera } from "../../core/boardContent";
import { useCanvasCamera, type CanvasCamera, type CanvasCameraProps } from "./useCanvasCamera";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let unmount: (() => void) | undefined;
afterEach(() => {
  act(() => unmount?.());
  unmount = undefined;
  document.body.innerHTML = "";
});

function mount(props: CanvasCameraProps) {
  const view: { current?: CanvasCamera; renders: Camera[] } = { renders: [] };
  function View(p: CanvasCameraProps) {
    const ref = useRef<HTMLDivElement>(null);
    const camera = useCanvasCamera(ref, p);
    view.current = camera;
    view.renders.push(camera.camera);
    return <div ref={ref} className="vel-canvas" data-target-id="board:a" />;
  }
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  act(() => root.render(<View {...props} />));
  unmount = () => root.unmount();
  const rerender = (next: CanvasCameraProps) => act(() => root.render(<View {...next} />));
  const element = host.querySelector(".vel-canvas")!;
  return { view, rerender, element };
}

describe("useCanvasCamera", () => {
  it("zooms on a wheel over its element, re-renders and tells the host", () => {
    const changes: Camera[] = [];
    const { view, element } = mount({ zoom: 1, onCameraChange: (c) => changes.push(c) });
    act(() => {
      element.dispatchEvent(
        new WheelEvent("wheel", { bubbles: true, cancelable: true, deltaY: -100 }),
      );
    });
    expect(changes).toHaveLength(1);
    expect(view.current!.camera).toEqual(changes[0]);
    expect(view.current!.camera.zoom).toBeGreaterThan(1);
  });

  it("takes each new zoom of the host, and its position in finite mode", () => {
    const { view, rerender } = mount({ zoom: 1, finite: true, finiteOrigin: { x: 0, y: -50 } });
    rerender({ zoom: 2, finite: true, finiteOrigin: { x: 0, y: -300 } });
    expect(view.current!.controller.camera).toEqual({ x: 0, y: -300, zoom: 2 });
    expect(view.renders.at(-1)).toEqual({ x: 0, y: -300, zoom: 2 });
  });

  it("fits an empty canvas to (0, 0, 1)", () => {
    const { view } = mount({ zoom: 3, initialOrigin: { x: 40, y: 40 } });
    act(() => view.current!.fit(undefined));
    expect(view.renders.at(-1)).toEqual({ x: 0, y: 0, zoom: 1 });
  });
});
