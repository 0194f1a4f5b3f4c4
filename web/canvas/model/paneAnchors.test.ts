import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PaneAnchors, PENDING_ANCHOR_MS } from "./paneAnchors";

describe("pane anchors", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const anchor = (t: number) => ({ resourceId: "video-1", kind: "video-timestamp", t });

  it("keeps an anchor for a pane still opening for 15 s, then forgets it", async () => {
    const anchors = new PaneAnchors();
    const early = vi.fn();
    anchors.deliver("ws", "pane", anchor(1));
    vi.advanceTimersByTime(PENDING_ANCHOR_MS - 1);
    anchors.receive("ws", "pane", "video-1", early);
    await Promise.resolve();
    expect(early).toHaveBeenCalledExactlyOnceWith(anchor(1));
    // Handed over once: a second listener of the key gets nothing.
    const again = vi.fn();
    anchors.receive("ws", "pane", "video-1", again);
    await Promise.resolve();
    expect(again).not.toHaveBeenCalled();

    const late = vi.fn();
    anchors.deliver("ws", "other-pane", anchor(2));
    vi.advanceTimersByTime(PENDING_ANCHOR_MS);
    expect(anchors.hasPending("ws", "other-pane", "video-1")).toBe(false);
    anchors.receive("ws", "other-pane", "video-1", late);
    await Promise.resolve();
    expect(late).not.toHaveBeenCalled();
  });

  it("hands an anchor to a listening pane at once; a newer pending one replaces the older", async () => {
    const anchors = new PaneAnchors();
    const handler = vi.fn();
    const stop = anchors.receive("ws", "pane", "video-1", handler);
    anchors.deliver("ws", "pane", anchor(3));
    expect(handler).toHaveBeenCalledExactlyOnceWith(anchor(3));
    stop();
    anchors.deliver("ws", "pane", anchor(4));
    vi.advanceTimersByTime(5000);
    anchors.deliver("ws", "pane", anchor(5));
    // The replaced anchor's timer does not cut the newer one short.
    vi.advanceTimersByTime(PENDING_ANCHOR_MS - 1);
    const next = vi.fn();
    anchors.receive("ws", "pane", "video-1", next);
    await Promise.resolve();
    expect(next).toHaveBeenCalledExactlyOnceWith(anchor(5));
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("ignores an anchor without a resource", () => {
    const anchors = new PaneAnchors();
    anchors.deliver("ws", "pane", { kind: "document" });
    expect(anchors.hasPending("ws", "pane", "undefined")).toBe(false);
  });
});
