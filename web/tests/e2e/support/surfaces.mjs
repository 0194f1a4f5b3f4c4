// Checks of an open menu, popover, panel or dialog as the user sees it: the
// element at its own centre is itself (nothing paints over it and no clipping
// ancestor cuts it there), it lies inside the window, and its items stand one
// per row.
import assert from "node:assert/strict";

export async function assertOnTop(locator, what) {
  await locator.waitFor();
  const seen = await locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {
      rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
      width: window.innerWidth,
      height: window.innerHeight,
      own: hit !== null && el.contains(hit),
      hit: hit ? hit.outerHTML.slice(0, 160) : "nothing",
    };
  });
  assert.ok(seen.own, `${what}: ${seen.hit} lies over its centre`);
  const { rect, width, height } = seen;
  assert.ok(
    rect.left >= 0 && rect.top >= 0 && rect.right <= width && rect.bottom <= height,
    `${what} at ${JSON.stringify(rect)} leaves the ${width} × ${height} window`,
  );
  assert.ok(rect.right - rect.left > 0 && rect.bottom - rect.top > 0, `${what} has no size`);
}

/** Each item (a menu item, else a button child) below the one before it. */
export async function assertRows(locator, what) {
  const tops = await locator.evaluate((el) => {
    let items = [...el.querySelectorAll('[role="menuitem"], [data-menu-item]')];
    if (items.length === 0) items = [...el.querySelectorAll(":scope > button")];
    return items.map((item) => {
      const r = item.getBoundingClientRect();
      return [Math.round(r.top), Math.round(r.bottom)];
    });
  });
  assert.ok(tops.length > 1, `${what} has ${tops.length} items`);
  for (let i = 1; i < tops.length; i++) {
    assert.ok(
      tops[i][0] >= tops[i - 1][1] - 1,
      `${what}: items on one row ${JSON.stringify(tops)}`,
    );
  }
}

export async function assertMenu(locator, what) {
  await assertOnTop(locator, what);
  await assertRows(locator, what);
}
