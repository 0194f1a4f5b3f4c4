// The collaboration room state that the application store reads: who may
// edit, whether a room is live, and where shared blobs come from.
import { create } from "zustand";
import type { ShareHeaders } from "../../sync/model/http";

export type CollabMode = "idle" | "owner" | "guest";

export interface BlobSource {
  readonly channel: string;
  readonly name: string;
  readonly sha256: string;
}

/** Why the room's maths service refuses a guest, and until when. */
export interface MathServiceNotice {
  readonly message: string;
  /** Milliseconds since the epoch. */
  readonly retryAt: number;
}

export interface CollabState {
  mode: CollabMode;
  permission: string;
  /** The owner lets guests use formula recognition and evaluation. */
  allowMathOcr: boolean;
  connectionStatus: string;
  workspaceId: string | null;
  shareToken: string | null;
  shareSessionToken: string | null;
  serverUrl: string | null;
  /** Surface id to the workspace the room reports for it. */
  targetDocumentIds: Readonly<Record<string, string>>;
  lastBlobSource: BlobSource | null;
  mathServiceNotice: MathServiceNotice | null;
  setLastBlobSource: (source: BlobSource) => void;
  setMathServiceNotice: (notice: MathServiceNotice | null) => void;
}

export const INITIAL_COLLAB_STATE = {
  mode: "idle" as CollabMode,
  permission: "edit",
  allowMathOcr: false,
  connectionStatus: "closed",
  workspaceId: null,
  shareToken: null,
  shareSessionToken: null,
  serverUrl: null,
  targetDocumentIds: {},
  lastBlobSource: null,
  mathServiceNotice: null,
};

export const useCollabStore = create<CollabState>()((set) => ({
  ...INITIAL_COLLAB_STATE,
  setLastBlobSource: (source) => set({ lastBlobSource: source }),
  setMathServiceNotice: (notice) => set({ mathServiceNotice: notice }),
}));

/** The headers a guest's requests carry for its share; null outside a guest session. */
export function getGuestShareAuthHeaders(): ShareHeaders | null {
  const { mode, shareToken, shareSessionToken } = useCollabStore.getState();
  if (mode !== "guest" || !shareToken) return null;
  const headers: ShareHeaders = { "X-Velto-Share-Token": shareToken };
  if (shareSessionToken) headers["X-Velto-Share-Session"] = shareSessionToken;
  return headers;
}

/** Guests edit only with permission "edit" while the room is not closed. */
export function canEditInRoom(
  state: Pick<CollabState, "mode" | "permission" | "connectionStatus">,
) {
  if (state.mode !== "guest") return true;
  return state.permission === "edit" && state.connectionStatus !== "closed";
}
