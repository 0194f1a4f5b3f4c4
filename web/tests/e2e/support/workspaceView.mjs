// The workspace view's e2e set-up: its test page over the real store, drops of
// dock tabs, resources and files, and a workspace split into two panes.
import { pageResult } from "../harness.mjs";

export const DOCK_TAB = "application/x-velto-dock-tab";
export const RESOURCE = "application/x-velto-resource";

export async function open({ newPage, testPageUrl }, { clock = false } = {}) {
  const page = await newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  // Playwright's clock, for the tests that would otherwise wait out long timers.
  if (clock) await page.clock.install();
  await page.goto(testPageUrl("workspace-view.html"));
  await pageResult(page);
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  return { page, api };
}

/**
 * Drags a payload over an element and drops it at a point given as fractions of its box.
 * `data` maps MIME types to text; the transfer is the page's own, as another window's would be.
 */
export function dropOn(page, selector, fx, fy, data, files = []) {
  return page.evaluate(
    async ([sel, x, y, entries, names]) => {
      const target = document.querySelector(sel);
      if (!target) throw new Error(`nothing matches ${sel}`);
      const box = target.getBoundingClientRect();
      const transfer = new DataTransfer();
      for (const [type, value] of entries) transfer.setData(type, value);
      for (const name of names) transfer.items.add(new File(["x"], name));
      const at = { clientX: box.left + box.width * x, clientY: box.top + box.height * y };
      const fire = (type) =>
        target.dispatchEvent(
          new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: transfer, ...at }),
        );
      fire("dragenter");
      fire("dragover");
      // The preview renders after the event.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const zone =
        document.querySelector("[data-dock-zone]")?.getAttribute("data-dock-zone") ?? null;
      const mark = target.closest(".study-pane")?.querySelector('[data-insert-before="true"]');
      const insertion = document.querySelector("[data-insertion]")?.getAttribute("data-insertion");
      const highlighted = document.querySelectorAll(".is-drop-target").length;
      fire("drop");
      return {
        zone,
        markBefore: mark?.getAttribute("data-dock-tab-id") ?? null,
        insertion: insertion ?? null,
        highlighted,
      };
    },
    [selector, fx, fy, Object.entries(data), files],
  );
}

export const settled = (page) => page.waitForTimeout(150);

export async function splitWorkspace(api, page) {
  const ws = await api("createWorkspace", "拆分");
  const second = await api("addCanvas", ws, "第二块");
  const third = await api("addCanvas", ws, "第三块");
  const group = (await api("dock", ws)).groups[0].id;
  await api("openIn", ws, group, second);
  await api("openIn", ws, group, third);
  await settled(page);
  return { ws, second, third };
}
