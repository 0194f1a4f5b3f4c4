// Messages between the application's windows and tabs. Every publication goes
// out on a BroadcastChannel and through a localStorage write, so a receiver
// usually sees it twice and delivers it once.
import { isBusEnvelope, type BusEnvelope, type BusMessage } from "./busMessages";

export const BUS_CHANNEL_NAME = "velto-multiwindow-sync";
export const BUS_STORAGE_KEY = "velto:multiwindow:event";
export const SEEN_ID_LIMIT = 1024;

type Listener = (message: BusMessage) => void;

/** The parts of a window the bus uses. */
export interface BusWindow {
  readonly BroadcastChannel?: typeof BroadcastChannel;
  readonly localStorage?: Storage;
  addEventListener(type: "storage", listener: (event: StorageEvent) => void): void;
  removeEventListener(type: "storage", listener: (event: StorageEvent) => void): void;
}

export interface MultiWindowBus {
  subscribe(listener: Listener): () => void;
  publish(message: BusMessage): void;
  readonly senderId: string;
}

function makeSenderId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export function createMultiWindowBus(win?: BusWindow | null): MultiWindowBus {
  const senderId = makeSenderId();
  let published = 0;
  const listeners: Listener[] = [];
  const seen = new Set<string>();
  const seenOrder: string[] = [];
  let channel: BroadcastChannel | null = null;

  const receive = (data: unknown) => {
    if (!isBusEnvelope(data)) return;
    if (data.senderId === senderId || seen.has(data.id)) return;
    seen.add(data.id);
    seenOrder.push(data.id);
    if (seenOrder.length > SEEN_ID_LIMIT) seen.delete(seenOrder.shift()!);
    for (const listener of [...listeners]) {
      try {
        listener(data.message);
      } catch (err) {
        console.error("bus listener failed", err);
      }
    }
  };
  const onChannel = (event: MessageEvent) => receive(event.data);
  const onStorage = (event: StorageEvent) => {
    if (event.key !== BUS_STORAGE_KEY || !event.newValue) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(event.newValue);
    } catch {
      return;
    }
    receive(parsed);
  };

  const openChannel = (): BroadcastChannel | null => {
    const Channel = win?.BroadcastChannel;
    if (!Channel) return null;
    try {
      return new Channel(BUS_CHANNEL_NAME);
    } catch {
      return null;
    }
  };

  return {
    senderId,
    subscribe(listener) {
      listeners.push(listener);
      if (listeners.length === 1 && win) {
        channel = openChannel();
        channel?.addEventListener("message", onChannel);
        win.addEventListener("storage", onStorage);
      }
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        listeners.splice(listeners.indexOf(listener), 1);
        if (listeners.length === 0 && win) {
          win.removeEventListener("storage", onStorage);
          channel?.removeEventListener("message", onChannel);
          channel?.close();
          channel = null;
        }
      };
    },
    publish(message) {
      if (!win) return;
      published += 1;
      const envelope: BusEnvelope = { senderId, id: `${senderId}:${published}`, message };
      const target = channel ?? openChannel();
      try {
        target?.postMessage(envelope);
      } catch {
        // The storage transport may still deliver.
      }
      if (target && target !== channel) target.close();
      try {
        win.localStorage?.setItem(BUS_STORAGE_KEY, JSON.stringify(envelope));
      } catch {
        // The channel may still deliver.
      }
    },
  };
}

let shared: MultiWindowBus | null = null;

/** The one bus of this window. */
export function windowBus(): MultiWindowBus {
  shared ??= createMultiWindowBus(typeof window === "undefined" ? null : window);
  return shared;
}
