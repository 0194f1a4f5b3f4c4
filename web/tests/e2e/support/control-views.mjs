// Run inside a page by the screenshot checks, in Chromium through
// page.evaluate and in the host's probe, which reads this file as a script
// (without `export`): so each function keeps to itself and takes one object.

/**
 * The whole pixels of each element matching `controls` that show inside
 * `origin` (the picture's rectangle in the viewport), relative to it. The
 * engine's intersection rectangles leave out what scrolling or clipping hides.
 */
export async function controlBoxes({ controls, origin }) {
  const elements = [...document.querySelectorAll(controls)];
  const seen = new Map();
  await new Promise((resolve) => {
    if (elements.length === 0) return resolve();
    const observer = new IntersectionObserver((entries) => {
      for (const entry of entries) seen.set(entry.target, entry.intersectionRect);
      if (seen.size < elements.length) return;
      observer.disconnect();
      resolve();
    });
    for (const element of elements) observer.observe(element);
  });
  const boxes = [];
  for (const element of elements) {
    const box = seen.get(element);
    const left = Math.max(origin.x, Math.ceil(box.left));
    const top = Math.max(origin.y, Math.ceil(box.top));
    const right = Math.min(origin.x + origin.width, Math.floor(box.right));
    const bottom = Math.min(origin.y + origin.height, Math.floor(box.bottom));
    if (right <= left || bottom <= top) continue;
    const name = element.getAttribute("aria-label") ?? element.textContent.trim().slice(0, 16);
    const label = `${element.tagName.toLowerCase()} "${name}"`;
    boxes.push({
      label,
      x: left - origin.x,
      y: top - origin.y,
      width: right - left,
      height: bottom - top,
    });
  }
  return boxes;
}

/** Makes the controls transparent (or shows them again), leaving what lies behind them. */
export function hideControls({ controls, hidden }) {
  window.__veltoHiddenControls ??= new CSSStyleSheet();
  const sheet = window.__veltoHiddenControls;
  sheet.replaceSync(`${controls} { opacity: 0 !important; transition: none !important; }`);
  const others = document.adoptedStyleSheets.filter((other) => other !== sheet);
  document.adoptedStyleSheets = hidden ? [...others, sheet] : others;
}
