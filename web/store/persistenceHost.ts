// Wires the persistence pipeline to the database, the bus, the room and the
// quota recovery. The services that other subsystems provide are set once at
// start-up through `configureStoreServices`.
import type { VeltoDB } from "../db/schema";
import { workspaceIdOfDocument } from "../core/targetId";
import { withQuotaRecovery } from "../db/quotaRecovery";
import { currentDatabase } from "../db/database";
import { migrateSettings } from "./settingsMigration";
import { useCollabStore } from "../collab/model/useCollabStore";
import type { BusMessage, PersistenceHost } from "./persistence";
import type { StoreDocument } from "./types";

export interface StoreServices {
  db: () => VeltoDB;
  publish: (message: BusMessage) => void;
  awaitDocumentWrites: () => Promise<void>;
  loadSettings: () => Promise<void>;
  migrateSettings: (stored: Record<string, unknown>) => Record<string, unknown>;
  activeWorkspaceId: () => string | null;
  /** The sync client's blob download (from the server, or from the share for a guest). */
  downloadBlob?: (sha256: string, from: "share" | "server", signal?: AbortSignal) => Promise<Blob>;
}

const services: StoreServices = {
  db: currentDatabase,
  publish: () => {},
  awaitDocumentWrites: async () => {},
  loadSettings: async () => {},
  migrateSettings: (stored) => migrateSettings(stored) ?? {},
  activeWorkspaceId: () => null,
};

export function configureStoreServices(overrides: Partial<StoreServices>): void {
  Object.assign(services, overrides);
}

export function storeServices(): Readonly<StoreServices> {
  return services;
}

export function storeDatabase(): VeltoDB {
  return services.db();
}

interface HostState {
  readonly documents: readonly StoreDocument[];
  readonly hydrated: boolean;
}

/** The documents a live room's workspace covers: the workspace and its children. */
function roomScope(documents: readonly StoreDocument[], workspaceId: string): Set<string> {
  const scope = new Set([workspaceId]);
  for (const doc of documents) if (doc.parentWorkspaceId === workspaceId) scope.add(doc.id);
  const workspace = documents.find((d) => d.id === workspaceId)?.workspace as
    { resources?: readonly { docId?: unknown }[] } | undefined;
  for (const resource of workspace?.resources ?? []) {
    if (typeof resource.docId === "string") scope.add(resource.docId);
  }
  return scope;
}

export function persistenceHost(
  getState: () => HostState,
  setState: (patch: { persistenceError?: string | null; hydrated?: boolean }) => void,
): PersistenceHost {
  return {
    db: () => services.db(),
    workspaceOf: (docId) => workspaceIdOfDocument(getState().documents, docId),
    connectedRoomScope() {
      const room = useCollabStore.getState();
      if (room.connectionStatus !== "connected" || !room.workspaceId) return null;
      return roomScope(getState().documents, room.workspaceId);
    },
    publish: (message) => {
      try {
        services.publish(message);
      } catch (err) {
        console.error("bus publish failed", err);
      }
    },
    setPersistenceError: (message) => setState({ persistenceError: message }),
    settingsLoaded: () => getState().hydrated,
    loadSettings: async () => {
      await services.loadSettings();
      setState({ hydrated: true });
    },
    awaitDocumentWrites: () => services.awaitDocumentWrites(),
    withQuotaRecovery: (write) =>
      withQuotaRecovery(write, {
        db: services.db(),
        activeWorkspaceId: services.activeWorkspaceId(),
      }),
    migrateSettings: (stored) => services.migrateSettings(stored),
    storage: () => {
      try {
        return globalThis.localStorage ?? null;
      } catch {
        return null;
      }
    },
  };
}
