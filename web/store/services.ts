// The services the store uses but does not own: the database handle, the bus
// to the other windows, the sync client's blob download and the persistence
// pipeline. The composition root sets them at boot; using one before that
// throws with its name, so a missing wire shows at once.
import { systemClock, type Clock } from "../core/clock";
import type { VeltoDB } from "../db/schema";
import type { BusMessage } from "../platform/busMessages";
import type { PersistencePipeline } from "./persistence";

export interface StoreServices {
  /** The current database handle. */
  readonly db: () => VeltoDB;
  /** Posts a message to the other windows of the application. */
  readonly publish: (message: BusMessage) => void;
  /** The sync client's blob download (from the server, or from the share for a guest). */
  readonly downloadBlob: (
    sha256: string,
    from: "share" | "server",
    signal?: AbortSignal,
  ) => Promise<Blob>;
  /** The store's write side. */
  readonly persistence: PersistencePipeline;
  /** Resolves when the queued document, reading-state and workspace writes have finished. */
  readonly awaitDocumentWrites: () => Promise<void>;
  /** The workspace open in this window, or null (its cached data is never freed for others). */
  readonly activeWorkspaceId: () => string | null;
  /**
   * Downloads a workspace's content when sync is configured and this device lacks some of it;
   * the focus target's surface comes first.
   */
  readonly ensureWorkspaceDownloaded: (
    workspaceId: string,
    options?: { readonly focusTargetId?: string },
  ) => Promise<void>;
  /** Timers of the store's debounced writes; tests drive them with a manual clock. */
  readonly clock: Clock;
}

const services: Partial<StoreServices> = {
  clock: systemClock,
  ensureWorkspaceDownloaded: async () => {},
};

export function configureStoreServices(set: Partial<StoreServices>): void {
  Object.assign(services, set);
}

export function storeService<K extends keyof StoreServices>(name: K): StoreServices[K] {
  const service = services[name];
  if (service === undefined) throw new Error(`store service ${name} is not set`);
  return service as StoreServices[K];
}

export const storeDatabase = (): VeltoDB => storeService("db")();
export const storePersistence = (): PersistencePipeline => storeService("persistence");
