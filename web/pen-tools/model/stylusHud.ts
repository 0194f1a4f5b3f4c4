// The stylus diagnostics: what the pen hardware reports, folded into the rows
// of the HUD. Time stamps and "now" are both on the event clock
// (performance.now()); mixing clocks would drop every stamp as too old.
import { pressureIsSimulated } from "../../ink/brushDynamics";
import { isPenContact } from "./stylusButtons";

export const BUTTON_NAMES = ["TIP", "BARREL1", "MIDDLE/B2", "BACK", "FORWARD/B2", "ERASER/B2"];
const RATE_WINDOW_MS = 500;
const PRESSURE_SAMPLES = 6;

export interface HudPointerEvent {
  readonly type: string;
  readonly pointerId: number;
  readonly pointerType: string;
  readonly pressure: number;
  readonly tiltX: number;
  readonly tiltY: number;
  readonly button: number;
  readonly buttons: number;
  readonly timeStamp: number;
  getCoalescedEvents?(): readonly { readonly timeStamp: number; readonly pressure: number }[];
}

export interface HudRows {
  readonly pointerType: string;
  readonly pressure: string;
  /** 0..1, how far the pressure bar is filled. */
  readonly pressureFill: number;
  readonly tilt: string;
  readonly button: string;
  readonly buttons: string;
  readonly rate: string;
  readonly mode: string;
  readonly lastEvent: string;
}

export const EMPTY_ROWS: HudRows = {
  pointerType: "—",
  pressure: "—",
  pressureFill: 0,
  tilt: "—",
  button: "—",
  buttons: "—",
  rate: "0 Hz",
  mode: "—",
  lastEvent: "—",
};

export function formatButtons(mask: number): string {
  const bits = mask & 0b111111;
  const names = BUTTON_NAMES.filter((_, i) => (bits >> i) & 1);
  const binary = bits.toString(2).padStart(6, "0");
  return `${mask} (0b${binary})${names.length ? ` · ${names.join(" | ")}` : ""}`;
}

const KNOWN_TYPES = new Set(["pen", "mouse", "touch"]);

export class StylusHudModel {
  private pointerId: number | undefined;
  private pointerType: string | undefined;
  private contact = false;
  private stamps: number[] = [];
  private pressures: { pressure: number }[] = [];
  private simulated = false;
  private rows: HudRows = EMPTY_ROWS;
  private shownRate = 0;

  constructor(private readonly now: () => number = () => performance.now()) {}

  get current(): HudRows {
    return this.rows;
  }

  private testedType(): "pen" | "mouse" | "touch" | undefined {
    const t = this.pointerType;
    return t === "pen" || t === "mouse" || t === "touch" ? t : undefined;
  }

  private judge(): void {
    this.simulated = pressureIsSimulated(this.pressures, this.testedType());
  }

  observe(event: HudPointerEvent): HudRows {
    if (event.pointerId !== this.pointerId || event.pointerType !== this.pointerType) {
      this.pointerId = event.pointerId;
      this.pointerType = event.pointerType;
      this.contact = false;
      this.stamps = [];
      this.pressures = [];
      this.judge();
    }
    const was = this.contact;
    this.contact =
      event.pointerType === "pen"
        ? isPenContact(event, was)
        : event.type === "pointerdown" ||
          (event.type === "pointermove" && (event.buttons & 1) === 1);
    if (this.contact && !was) this.pressures = [];

    const coalesced =
      event.type === "pointermove" && typeof event.getCoalescedEvents === "function"
        ? event.getCoalescedEvents()
        : [];
    const samples = coalesced.length > 0 ? coalesced : [event];
    const now = this.now();
    for (const s of samples)
      this.stamps.push(s.timeStamp === 0 || s.timeStamp > now ? now : s.timeStamp);

    if (this.contact && (this.pressures.length < PRESSURE_SAMPLES || this.simulated)) {
      for (const s of samples) this.pressures.push({ pressure: s.pressure });
      this.pressures = this.pressures.slice(-PRESSURE_SAMPLES);
      this.judge();
    }
    this.prune(now);
    this.rows = {
      pointerType: KNOWN_TYPES.has(event.pointerType) ? event.pointerType : "—",
      pressure: event.pressure.toFixed(3),
      pressureFill: Math.min(1, Math.max(0, event.pressure)),
      tilt: `${event.tiltX}° / ${event.tiltY}°`,
      button: String(event.button),
      buttons: formatButtons(event.buttons),
      rate: `${this.shownRate} Hz`,
      mode: this.simulated ? "速度模拟" : "硬件真实压感",
      lastEvent: event.type,
    };
    return this.rows;
  }

  private prune(now: number): void {
    this.stamps = this.stamps.filter((t) => now - t <= RATE_WINDOW_MS);
    this.shownRate = Math.round((this.stamps.length * 1000) / RATE_WINDOW_MS);
  }

  /** The 100 ms update of the rate; true when its text changed. */
  tick(): boolean {
    const before = this.shownRate;
    this.prune(this.now());
    if (this.shownRate === before) return false;
    this.rows = { ...this.rows, rate: `${this.shownRate} Hz` };
    return true;
  }
}
