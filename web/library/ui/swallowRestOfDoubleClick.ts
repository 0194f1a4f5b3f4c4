// A card opens on the first click of a double click; the second click would
// land on what replaced the card (a canvas takes it as a dot and its double
// click as a new note). The rest of that double click is swallowed before
// anything below the window sees it.

/** The longest a double click's second press follows its first. */
const DOUBLE_CLICK_MS = 500;
/** A press farther than this from the first is a new gesture. */
const SLOP_PX = 6;

const SWALLOWED = [
  "pointerdown",
  "mousedown",
  "pointerup",
  "mouseup",
  "click",
  "dblclick",
  "auxclick",
] as const;

/** After a mouse click at (x, y): the second half of a double click there goes nowhere. */
export function swallowRestOfDoubleClick(
  x: number,
  y: number,
  win: Window = window,
  now: () => number = () => performance.now(),
): () => void {
  const until = now() + DOUBLE_CLICK_MS;
  let pressed = false;
  const stop = () => {
    for (const type of SWALLOWED) win.removeEventListener(type, onEvent, true);
    win.clearTimeout(timer);
  };
  const onEvent = (event: Event) => {
    const e = event as MouseEvent;
    const near = Math.hypot(e.clientX - x, e.clientY - y) <= SLOP_PX;
    const mouse = !("pointerType" in e) || (e as PointerEvent).pointerType === "mouse";
    // A press elsewhere or later, or by another pointer, is the user's next gesture.
    if (!pressed && (now() > until || !near || !mouse || e.type !== "pointerdown")) {
      if (e.type === "pointerdown") stop();
      return;
    }
    pressed = true;
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.type === "dblclick") stop();
  };
  for (const type of SWALLOWED) win.addEventListener(type, onEvent, true);
  // Nothing is left behind: a second press that never comes, or a double click never finished.
  const timer = win.setTimeout(stop, 2 * DOUBLE_CLICK_MS);
  return stop;
}
