// The stylus diagnostics panel: what the pen hardware reports, written
// straight into its text nodes on every pointer event.
import { useEffect, useRef } from "react";
import { EMPTY_ROWS, StylusHudModel, type HudRows } from "../model/stylusHud";

const RATE_TICK_MS = 100;
const ROWS: readonly { key: keyof HudRows; label: string }[] = [
  { key: "pointerType", label: "pointerType" },
  { key: "pressure", label: "pressure" },
  { key: "tilt", label: "tiltX / tiltY" },
  { key: "button", label: "button" },
  { key: "buttons", label: "buttons" },
  { key: "rate", label: "采样率" },
  { key: "mode", label: "压感模式" },
  { key: "lastEvent", label: "最近事件" },
];

export function StylusHud() {
  const root = useRef<HTMLElement>(null);
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const model = new StylusHudModel();
    const cells = new Map<string, Element>();
    for (const { key } of ROWS) cells.set(key, el.querySelector(`[data-hud-row="${key}"]`)!);
    const bar = el.querySelector<HTMLElement>(".vel-hud-bar");
    const write = (rows: HudRows) => {
      for (const { key } of ROWS) {
        const cell = cells.get(key)!;
        const text = String(rows[key]);
        if (cell.textContent !== text) cell.textContent = text;
      }
      if (bar) bar.style.width = `${rows.pressureFill * 100}%`;
    };
    const onPointer = (e: PointerEvent) => write(model.observe(e));
    const types = ["pointerdown", "pointermove", "pointerup", "pointercancel"] as const;
    for (const t of types) window.addEventListener(t, onPointer, { capture: true, passive: true });
    const timer = setInterval(() => model.tick() && write(model.current), RATE_TICK_MS);
    return () => {
      clearInterval(timer);
      for (const t of types) window.removeEventListener(t, onPointer, { capture: true });
    };
  }, []);
  return (
    <aside ref={root} id="vel-stylus-hud" className="vel-stylus-hud" aria-label="触控笔诊断 HUD">
      <header>
        触控笔诊断 <span className="vel-hud-live">实时</span>
      </header>
      <dl>
        {ROWS.map(({ key, label }) => (
          <div key={key}>
            <dt>{label}</dt>
            <dd>
              <span data-hud-row={key}>{String(EMPTY_ROWS[key])}</span>
              {key === "pressure" && (
                <span className="vel-hud-track" aria-hidden="true">
                  <span className="vel-hud-bar" />
                </span>
              )}
            </dd>
          </div>
        ))}
      </dl>
    </aside>
  );
}
