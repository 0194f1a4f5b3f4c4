// Document-wide listeners of the glass kit: keyboard-navigation focus rings,
// the pointer shine of controls and lenses, and the motion flag while a PDF
// or canvas scrolls.
import type { GlassKit } from "./glassState";

const SHINE_TARGETS = ".lg-control, .lg-lens, .lg-btn-prominent, .lg-sel-lens";
const NAV_KEYS = new Set(["Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

export function installGlassListeners(kit: GlassKit, doc: Document = document): () => void {
  const win = doc.defaultView!;
  const root = doc.documentElement;

  const onKeyDown = (event: KeyboardEvent) => {
    if (NAV_KEYS.has(event.key)) root.classList.add("is-kbd-nav");
  };
  const onPointerDown = () => root.classList.remove("is-kbd-nav");

  const onPointerMove = (event: PointerEvent) => {
    if (kit.isWriting || !(event.target instanceof Element)) return;
    const element = event.target.closest<HTMLElement>(SHINE_TARGETS);
    if (!element) return;
    const rect = element.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) return;
    const mx = ((event.clientX - rect.left) / rect.width) * 100;
    const my = ((event.clientY - rect.top) / rect.height) * 100;
    element.style.setProperty("--mx", `${mx.toFixed(1)}%`);
    element.style.setProperty("--my", `${my.toFixed(1)}%`);
  };

  const onScrollOrWheel = (event: Event) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const inside =
      event.type === "wheel"
        ? target.closest(".pdf-scroll, .vel-canvas")
        : target.closest(".pdf-scroll");
    if (!inside) return;
    kit.markMotion();
    if (!kit.lockHeld) kit.scheduleMotionEnd();
  };

  doc.addEventListener("keydown", onKeyDown, true);
  doc.addEventListener("pointerdown", onPointerDown, true);
  doc.addEventListener("pointermove", onPointerMove, { passive: true });
  win.addEventListener("scroll", onScrollOrWheel, true);
  win.addEventListener("wheel", onScrollOrWheel, { capture: true, passive: true });
  return () => {
    doc.removeEventListener("keydown", onKeyDown, true);
    doc.removeEventListener("pointerdown", onPointerDown, true);
    doc.removeEventListener("pointermove", onPointerMove);
    win.removeEventListener("scroll", onScrollOrWheel, true);
    win.removeEventListener("wheel", onScrollOrWheel, true);
  };
}
