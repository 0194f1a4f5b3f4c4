// The collaboration room state that the application store reads: who may
// edit, whether a room is live, and where shared blobs come from.
import { create } from "zustand";

export type CollabMode = "idle" | "owner" | "guest";

export interface BlobSource {
  readonly channel: string;
  readonly name: string;
  readonly sha256: string;
}

export interface CollabState {
  mode: CollabMode;
  permission: string;
  connectionStatus: string;
  workspaceId: string | null;
  shareToken: string | null;
  shareSessionToken: string | null;
  serverUrl: string | null;
  /** Surface id to the workspace the room reports for it. */
  targetDocumentIds: Readonly<Record<string, string>>;
  lastBlobSource: BlobSource | null;
  setLastBlobSource: (source: BlobSource) => void;
}

export const INITIAL_COLLAB_STATE = {
  mode: "idle" as CollabMode,
  permission: "edit",
  connectionStatus: "closed",
  workspaceId: null,
  shareToken: null,
  shareSessionToken: null,
  serverUrl: null,
  targetDocumentIds: {},
  lastBlobSource: null,
};

export const useCollabStore = create<CollabState>()((set) => ({
  ...INITIAL_COLLAB_STATE,
  setLastBlobSource: (source) => set({ lastBlobSource: source }),
}));

/** Guests edit only with permission "edit" while the room is not closed. */
export function canEditInRoom(
  state: Pick<CollabState, "mode" | "permission" | "connectionStatus">,
) {
  if (state.mode !== "guest") return true;
  return state.permission === "edit" && state.connectionStatus !== "closed";
}
