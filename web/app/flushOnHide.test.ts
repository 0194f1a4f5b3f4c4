import { describe, expect, it } from "vitest";
import { installFlushOnHide } from "./flushOnHide";

function page() {
  const doc = Object.assign(new EventTarget(), {
    visibilityState: "visible" as DocumentVisibilityState,
  });
  const win = new EventTarget();
  const calls: string[] = [];
  const uninstall = installFlushOnHide({
    document: doc,
    window: win,
    flushPersistence: async () => {
      calls.push("flush");
      throw new Error("disk full");
    },
    awaitDocumentWrites: async () => void calls.push("library"),
  });
  return { doc, win, calls, uninstall };
}

describe("flush on hide", () => {
  it("flushes the store and the library writes when the page is hidden or leaves, ignoring failures", async () => {
    const p = page();
    p.doc.dispatchEvent(new Event("visibilitychange"));
    expect(p.calls).toEqual([]);
    p.doc.visibilityState = "hidden";
    p.doc.dispatchEvent(new Event("visibilitychange"));
    p.win.dispatchEvent(new Event("pagehide"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(p.calls).toEqual(["flush", "library", "flush", "library"]);
    p.uninstall();
    p.win.dispatchEvent(new Event("pagehide"));
    expect(p.calls).toHaveLength(4);
  });
});
