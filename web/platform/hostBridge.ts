// The desktop host's bridge as the page sees it: the host injects
// `window.__VELTO_HOST__` into application views only, before any page script.
//   invoke(command, args) → the command's JSON result (an ArrayBuffer for raw
//                           bytes); rejects with the host's message string
//   listen(event, handler) → stop function; handler gets {event, payload}
// A channel is an argument value that names a host event private to one
// caller: the host sends the channel's messages, in order, as that event.
import { newId } from "../core/ids";

export const HOST_BRIDGE_GLOBAL = "__VELTO_HOST__";
const CHANNEL_EVENT_PREFIX = "velto://channel/";

export interface HostEvent<P = unknown> {
  readonly event: string;
  readonly payload: P;
}

export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: HostEvent) => void): () => void;
}

function isBridge(value: unknown): value is HostBridge {
  const bridge = value as Partial<HostBridge> | null | undefined;
  return typeof bridge?.invoke === "function" && typeof bridge.listen === "function";
}

/** The host's bridge when the page runs inside the desktop host, else null. */
export function findHostBridge(scope: object | undefined = globalThis.window): HostBridge | null {
  if (!scope) return null;
  const candidate = (scope as Record<string, unknown>)[HOST_BRIDGE_GLOBAL];
  return isBridge(candidate) ? candidate : null;
}

export function isDesktopHost(): boolean {
  return findHostBridge() !== null;
}

function requireBridge(): HostBridge {
  const bridge = findHostBridge();
  if (!bridge) throw new Error("The desktop host is not available on this page");
  return bridge;
}

export function invokeHostCommand<T = unknown>(
  command: string,
  args?: Record<string, unknown>,
): Promise<T> {
  try {
    return requireBridge().invoke(command, args) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

export async function listenHostEvent<P = unknown>(
  event: string,
  handler: (event: HostEvent<P>) => void,
): Promise<() => void> {
  return requireBridge().listen(event, handler as (event: HostEvent) => void);
}

export interface HostChannel {
  readonly channelId: string;
  /** Stops delivering messages; safe to call more than once. */
  close(): void;
  /** How the channel travels inside an argument record. */
  toJSON(): { channelId: string };
}

export function channelEventName(channelId: string): string {
  return `${CHANNEL_EVENT_PREFIX}${channelId}`;
}

export function createHostChannel<M>(
  bridge: HostBridge,
  onMessage: (message: M) => void,
): HostChannel {
  const channelId = newId();
  let stop: (() => void) | null = bridge.listen(channelEventName(channelId), ({ payload }) => {
    onMessage(payload as M);
  });
  return {
    channelId,
    close() {
      stop?.();
      stop = null;
    },
    toJSON: () => ({ channelId }),
  };
}
