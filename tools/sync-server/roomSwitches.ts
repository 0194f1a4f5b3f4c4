// The per-room switches that make a link misbehave for tests, and the
// delivery of what the room sends under them: drops, delays, reordering,
// duplicates, oversized messages, cuts and silence.
import type { WebSocket } from "ws";

type Json = Record<string, unknown>;

const REORDER_HOLD_MS = 40;

export interface RoomSwitches {
  /** Share (0..1) of relayed messages that never arrive, drawn from `seed`. */
  drop?: number;
  /** Every message to a client waits this long, in order. */
  delayMs?: number;
  /** Relayed ops go out in swapped pairs. */
  reorder?: boolean;
  /** Relayed ops go out twice. */
  duplicate?: boolean;
  /** A connection is cut without a close frame after this many messages sent to it. */
  disconnectAfter?: number;
  /** The room stops reading what clients send until switched off. */
  slowConsumer?: boolean;
  /** Every relayed message is preceded by one longer than a client may take. */
  oversized?: boolean;
  /** No pongs and nothing else goes out. */
  silent?: boolean;
  /** Connections are closed, and new ones refused, with this code. */
  closeCode?: number;
  closeReason?: string;
  /** Welcomes say the catch-up was cut short and replay nothing. */
  catchUpTruncated?: boolean;
  /** Ops are relayed without the room's checks; identity is still stamped. */
  relayUnchecked?: boolean;
  seed?: number;
}

/** Seeded numbers in 0..1, so a pinned seed drops the same messages each run. */
function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => (state = (Math.imul(state, 1664525) + 1013904223) >>> 0) / 2 ** 32;
}

/** The switches of every room and the seeded numbers each one draws from. */
export class RoomSwitchboard {
  private readonly switches = new Map<string, RoomSwitches>();
  private readonly randoms = new Map<string, () => number>();

  of(shareId: string): RoomSwitches {
    return this.switches.get(shareId) ?? {};
  }

  /** Merges the changes into the room's switches; answers what they are now. */
  set(shareId: string, changes: RoomSwitches): RoomSwitches {
    const next = { ...this.of(shareId), ...changes };
    this.switches.set(shareId, next);
    if (changes.seed !== undefined || !this.randoms.has(shareId))
      this.randoms.set(shareId, seededRandom(next.seed ?? 1));
    return next;
  }

  ids(): string[] {
    return [...this.switches.keys()];
  }

  delete(shareId: string): void {
    this.switches.delete(shareId);
  }

  random(shareId: string): number {
    let next = this.randoms.get(shareId);
    if (!next) this.randoms.set(shareId, (next = seededRandom(this.of(shareId).seed ?? 1)));
    return next();
  }
}

/** The side of a room member that delivery touches. */
export interface Recipient {
  readonly ws: WebSocket;
  sent: number;
  heldOp: { text: Buffer; timer: NodeJS.Timeout } | null;
}

/** A message longer than a client may take (the room's limit). */
const oversized = (type: string, limit: number) =>
  JSON.stringify({ type, pad: "x".repeat(limit + 16) });

/** Sends one text to the member, unless the room is silent; delayed and cut as switched. */
export function deliverText(member: Recipient, data: string | Buffer, switches: RoomSwitches) {
  if (switches.silent) return;
  const deliver = () => {
    if (member.ws.readyState !== member.ws.OPEN) return;
    member.ws.send(data, { binary: false });
    member.sent++;
    if (switches.disconnectAfter !== undefined && member.sent >= switches.disconnectAfter)
      member.ws.terminate();
  };
  if (switches.delayMs) setTimeout(deliver, switches.delayMs);
  else deliver();
}

/** A relayed live message: dropped or preceded by an oversized one as switched. */
export function deliverRelayed(
  member: Recipient,
  message: Json,
  switches: RoomSwitches,
  random: () => number,
  limit: number,
) {
  if (switches.drop && random() < switches.drop) return;
  if (switches.oversized) deliverText(member, oversized("cursor", limit), switches);
  deliverText(member, JSON.stringify(message), switches);
}

/** A relayed op: dropped, padded, doubled or held to be overtaken as switched. */
export function deliverOp(
  member: Recipient,
  text: Buffer,
  switches: RoomSwitches,
  random: () => number,
  limit: number,
) {
  if (switches.drop && random() < switches.drop) return;
  if (switches.oversized) deliverText(member, oversized("op", limit), switches);
  const copies = switches.duplicate ? 2 : 1;
  if (!switches.reorder) {
    for (let i = 0; i < copies; i++) deliverText(member, text, switches);
    return;
  }
  const held = member.heldOp;
  if (held) {
    clearTimeout(held.timer);
    member.heldOp = null;
    for (let i = 0; i < copies; i++) deliverText(member, text, switches);
    deliverText(member, held.text, switches);
    return;
  }
  // Held until the next op overtakes it, or briefly when none comes.
  member.heldOp = {
    text,
    timer: setTimeout(() => {
      member.heldOp = null;
      for (let i = 0; i < copies; i++) deliverText(member, text, switches);
    }, REORDER_HOLD_MS),
  };
}
