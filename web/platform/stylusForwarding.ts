// The desktop host's web view reports a tablet pen as a mouse with pressure
// 0.5 and no tilt. The host sends the pen's own axes beside each event
// ("velto://stylus-sample"); here each such mouse event is swapped for a pen
// event carrying them, before any page listener sees it. Mouse events without
// a matching sample pass through untouched, so a real mouse stays a mouse.
import type { HostBridge } from "./hostBridge";
import { copyPointerEvent } from "./pointerCopy";

export const STYLUS_SAMPLE_EVENT = "velto://stylus-sample";

export interface StylusSample {
  readonly phase: "down" | "move" | "up" | "out";
  readonly x: number;
  readonly y: number;
  readonly pressure: number;
  readonly tiltX: number;
  readonly tiltY: number;
  readonly buttons: number;
  readonly eraser: boolean;
}

interface Received extends StylusSample {
  readonly at: number;
}

/** How far (CSS pixels) and how long ago (ms) a sample may be to stand for an event. */
const MATCH_PX = 1.5;
const MATCH_MS = 1000;
/**
 * The sample and its event travel to the page separately, so an event may
 * arrive before its own sample: within this time of the newest sample an
 * event elsewhere is still the pen's.
 */
const RACE_MS = 100;
const KEPT = 64;

const FORWARDED_TYPES = [
  "pointerover",
  "pointerenter",
  "pointerdown",
  "pointermove",
  "pointerup",
  "pointercancel",
  "pointerout",
  "pointerleave",
  "gotpointercapture",
  "lostpointercapture",
] as const;

/** The tip (1) or the eraser (32) touches. */
const hasContact = (buttons: number) => (buttons & 33) !== 0;

function isSample(value: unknown): value is StylusSample {
  const s = value as Partial<StylusSample> | null;
  return (
    typeof s?.x === "number" &&
    typeof s.y === "number" &&
    typeof s.pressure === "number" &&
    typeof s.tiltX === "number" &&
    typeof s.tiltY === "number" &&
    typeof s.buttons === "number" &&
    (s.phase === "down" || s.phase === "move" || s.phase === "up" || s.phase === "out")
  );
}

export class StylusForwarding {
  private samples: Received[] = [];
  private readonly made = new WeakSet<Event>();

  constructor(private readonly now: () => number = () => performance.now()) {}

  accept(payload: unknown): void {
    if (!isSample(payload)) return;
    if (payload.phase === "out") {
      this.samples = [];
      return;
    }
    this.samples.push({ ...payload, at: this.now() });
    if (this.samples.length > KEPT) this.samples.splice(0, this.samples.length - KEPT);
  }

  /**
   * The newest recent sample at the event's point, if the pen made this
   * event. Samples can overtake their events (a lift's sample may arrive
   * before the last drag event), so one with the event's contact state wins.
   */
  private match(x: number, y: number, contact: boolean): Received | undefined {
    const now = this.now();
    let anyAtPoint: Received | undefined;
    for (let i = this.samples.length - 1; i >= 0; i--) {
      const s = this.samples[i]!;
      if (s.at < now - MATCH_MS) break;
      if (Math.abs(s.x - x) > MATCH_PX || Math.abs(s.y - y) > MATCH_PX) continue;
      if (hasContact(s.buttons) === contact) return s;
      anyAtPoint ??= s;
    }
    if (anyAtPoint) return anyAtPoint;
    const newest = this.samples[this.samples.length - 1];
    return newest && newest.at >= now - RACE_MS ? newest : undefined;
  }

  private penEvent(type: string, source: PointerEvent, sample: Received): PointerEvent {
    // Buttons come from the mouse event: WebKit's view of the press is the one hit tests used.
    const contact = hasContact(source.buttons);
    const event = copyPointerEvent(source, type, {
      button: sample.eraser && source.button === 0 ? 5 : source.button,
      buttons: sample.eraser && contact ? (source.buttons & ~1) | 32 : source.buttons,
      pointerType: "pen",
      width: 1,
      height: 1,
      // A press that outran its own sample has no force yet: the default one.
      pressure: contact ? (hasContact(sample.buttons) ? sample.pressure : 0.5) : 0,
      tiltX: sample.tiltX,
      tiltY: sample.tiltY,
    });
    this.made.add(event);
    return event;
  }

  /** Replaces a pen-made mouse event; true when it did. */
  handle(source: PointerEvent): boolean {
    if (source.pointerType !== "mouse" || this.made.has(source) || !source.target) return false;
    const sample = this.match(source.clientX, source.clientY, hasContact(source.buttons));
    if (!sample) return false;
    source.stopImmediatePropagation();
    const event = this.penEvent(source.type, source, sample);
    if (source.type === "pointermove") {
      const coalesced = source
        .getCoalescedEvents()
        .map((c) =>
          this.penEvent(
            c.type,
            c,
            this.match(c.clientX, c.clientY, hasContact(c.buttons)) ?? sample,
          ),
        );
      Object.defineProperty(event, "getCoalescedEvents", { value: () => coalesced });
      Object.defineProperty(event, "getPredictedEvents", { value: () => [] });
    }
    if (!source.target.dispatchEvent(event)) source.preventDefault();
    return true;
  }

  /** Listens on `target` ahead of every page listener; returns the stop function. */
  install(target: EventTarget, bridge: Pick<HostBridge, "listen">): () => void {
    const onEvent = (e: Event) => this.handle(e as PointerEvent);
    for (const type of FORWARDED_TYPES) target.addEventListener(type, onEvent, { capture: true });
    const stop = bridge.listen(STYLUS_SAMPLE_EVENT, (e) => this.accept(e.payload));
    return () => {
      stop();
      for (const type of FORWARDED_TYPES)
        target.removeEventListener(type, onEvent, { capture: true });
    };
  }
}
