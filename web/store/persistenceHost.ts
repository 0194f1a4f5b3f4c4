// Joins the persistence pipeline to the store, the database, the bus, the room
// and the quota recovery. The composition root builds the pipeline over it.
import type { VeltoDB } from "../db/schema";
import { workspaceIdOfDocument } from "../core/targetId";
import { withQuotaRecovery } from "../db/quotaRecovery";
import { migrateSettings } from "./settingsMigration";
import { useCollabStore } from "../collab/model/useCollabStore";
import { resolveWorkspace } from "../workspace/model/resolve";
import type { WorkspaceDocument } from "../workspace/model/types";
import type { PersistenceHost } from "./persistence";
import { storeDatabase, storeService } from "./services";
import type { StoreDocument, VelState } from "./types";

export interface HostStore {
  getState(): VelState;
  setState(patch: Partial<VelState>): void;
}

/** The documents a live room's workspace covers: the workspace, its children and its resources' documents. */
function roomScope(documents: readonly StoreDocument[], workspaceId: string): Set<string> {
  const scope = new Set([workspaceId]);
  for (const doc of documents) if (doc.parentWorkspaceId === workspaceId) scope.add(doc.id);
  const root = documents.find((d) => d.id === workspaceId);
  if (!root) return scope;
  const model = documents as unknown as readonly WorkspaceDocument[];
  for (const resource of resolveWorkspace(root as unknown as WorkspaceDocument, model).resources) {
    if (resource.docId !== undefined) scope.add(resource.docId);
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
    awaitDocumentWrites: () => storeService("awaitDocumentWrites")(),
    withQuotaRecovery: (write) =>
      withQuotaRecovery(write, {
        db: storeDatabase(),
        activeWorkspaceId: storeService("activeWorkspaceId")(),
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
