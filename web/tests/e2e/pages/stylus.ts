// A pad that records what pointer events reach the page once the stylus
// forwarding sits in front of it, fed by a bridge the test drives.
import type { HostEvent } from "../../../platform/hostBridge";
import { StylusForwarding, STYLUS_SAMPLE_EVENT } from "../../../platform/stylusForwarding";
import { expose, report } from "./report";

let deliver: ((event: HostEvent) => void) | undefined;
new StylusForwarding().install(window, {
  listen: (event, handler) => {
    if (event === STYLUS_SAMPLE_EVENT) deliver = handler;
    return () => (deliver = undefined);
  },
});

const pad = document.getElementById("pad")!;
const seen: Record<string, unknown>[] = [];
const types = ["pointerdown", "pointermove", "pointerup"];
for (const type of types) {
  pad.addEventListener(type, (event) => {
    const e = event as PointerEvent;
    if (type === "pointerdown") {
      try {
        pad.setPointerCapture(e.pointerId);
      } catch (err) {
        seen.push({ type: "capture-error", error: String(err) });
      }
    }
    seen.push({
      type,
      pointerType: e.pointerType,
      pressure: e.pressure,
      tiltX: e.tiltX,
      tiltY: e.tiltY,
      buttons: e.buttons,
      x: e.clientX,
      coalesced: type === "pointermove" ? e.getCoalescedEvents().map((c) => c.pointerType) : [],
      stampKept: Math.abs(e.timeStamp - performance.now()) < 5000,
    });
  });
}

expose({
  sample: (payload: unknown) => deliver?.({ event: STYLUS_SAMPLE_EVENT, payload }),
  seen: () => seen.splice(0),
});
void report(() => ({ ready: true }));
