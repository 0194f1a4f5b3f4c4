// Joins the persistence pipeline to the store, the database, the bus, the room
// and the quota recovery. The composition root builds the pipeline over it.
import type { VeltoDB } from "../db/schema";
import { workspaceIdOfDocument } from "../core/targetId";
import { withQuotaRecovery } from "../db/quotaRecovery";
import { activeWorkspaceIdOf } from "./guards";
import { migrateSettings } from "./settingsMigration";
import { useCollabStore } from "../collab/model/useCollabStore";
import type { PersistenceHost } from "./persistence";
import { storeDatabase, storeService } from "./services";
import type { StoreDocument, VelState } from "./types";

export interface HostStore {
  getState(): VelState;
  setState(patch: Partial<VelState>): void;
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

export function persistenceHost(store: HostStore): PersistenceHost {
  return {
    db: (): VeltoDB => storeDatabase(),
    workspaceOf: (docId) => workspaceIdOfDocument(store.getState().documents, docId),
    connectedRoomScope() {
      const room = useCollabStore.getState();
      if (room.connectionStatus !== "connected" || !room.workspaceId) return null;
      return roomScope(store.getState().documents, room.workspaceId);
    },
    publish: (message) => {
      const publish = storeService("publish");
      try {
        publish(message);
      } catch (err) {
        // The other windows re-read on their next message; the write itself succeeded.
        console.error("bus publish failed", err);
      }
    },
    setPersistenceError: (message) => store.setState({ persistenceError: message }),
    settingsLoaded: () => store.getState().hydrated,
    loadSettings: () => store.getState().hydrateFromDb(),
    awaitDocumentWrites: () => store.getState().awaitLibraryWrites(),
    withQuotaRecovery: (write) =>
      withQuotaRecovery(write, {
        db: storeDatabase(),
        activeWorkspaceId: activeWorkspaceIdOf(store.getState()),
      }),
    migrateSettings: (stored) => migrateSettings(stored) ?? {},
    storage: () => {
      try {
        return globalThis.localStorage ?? null;
      } catch {
        return null;
      }
    },
  };
}
