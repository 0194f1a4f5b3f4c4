// Where the room learns which share a connection opens: the links of the
// share routes, or those a test lays out through the control route.
import type { ShareStore, StoredShare } from "./shares";

export type RoomPermission = "view" | "edit";

/** What the room needs to know of a share link (the share routes feed it). */
export interface RoomShare {
  readonly shareId: string;
  readonly workspaceId: string;
  readonly ownerUserId: string;
  readonly permission: RoomPermission;
  readonly protect_owner_layer: boolean;
  readonly allowMathOcr?: boolean;
  /** Unix seconds, or null for never. */
  readonly expiresAt?: number | null;
}

export interface RoomShareSource {
  /** The live share a guest's token opens, null when none does (unknown, rotated, revoked, expired). */
  byToken(token: string): RoomShare | null;
  /** Whether a guest may enter with this session token (a password-protected link wants one). */
  admits(token: string, sessionToken: string | undefined): boolean;
  /** The live share of this id, for its owner's connections. */
  byId(shareId: string): RoomShare | null;
}

/** Shares laid out by tests through the control route, for a stand-in without share routes. */
export class RoomShareBook implements RoomShareSource {
  readonly byTokenText = new Map<string, RoomShare & { sessionTokens?: string[] }>();

  set(token: string, share: RoomShare & { sessionTokens?: string[] }): void {
    this.byTokenText.set(token, share);
  }
  forget(shareId: string): void {
    for (const [token, share] of this.byTokenText)
      if (share.shareId === shareId) this.byTokenText.delete(token);
  }
  byToken(token: string): RoomShare | null {
    return this.byTokenText.get(token) ?? null;
  }
  admits(token: string, sessionToken: string | undefined): boolean {
    const sessions = this.byTokenText.get(token)?.sessionTokens;
    return !sessions || (sessionToken !== undefined && sessions.includes(sessionToken));
  }
  byId(shareId: string): RoomShare | null {
    for (const share of this.byTokenText.values()) if (share.shareId === shareId) return share;
    return null;
  }
}

/** The share links of the share routes, as the room sees them. */
export function roomSharesOf(store: ShareStore): RoomShareSource {
  const live = (share: StoredShare | undefined | null): RoomShare | null => {
    if (!share || share.revoked) return null;
    if (share.expiresAt !== null && share.expiresAt <= Date.now() / 1000) return null;
    return {
      shareId: share.id,
      workspaceId: share.workspaceId,
      ownerUserId: share.ownerId,
      permission: share.permission,
      protect_owner_layer: share.protect_owner_layer,
      allowMathOcr: share.allowMathOcr,
      expiresAt: share.expiresAt,
    };
  };
  return {
    byToken: (token) => live(store.resolve(token)),
    admits: (token, session) => {
      const share = store.resolve(token);
      return share !== null && store.admits(share, session);
    },
    byId: (shareId) => live(store.shares.get(shareId)),
  };
}

/** Several sources, asked in order. */
export function firstShareSource(...sources: RoomShareSource[]): RoomShareSource {
  return {
    byToken: (token) => sources.map((s) => s.byToken(token)).find(Boolean) ?? null,
    admits: (token, session) =>
      sources.some((s) => s.byToken(token) !== null && s.admits(token, session)),
    byId: (id) => sources.map((s) => s.byId(id)).find(Boolean) ?? null,
  };
}
