// Mounts the owner's collaboration room of an open shared workspace over his
// own database: the room client, its binding to the collaboration store, the
// room blob cache and the room bridge; remounted when the link is rotated.
import type { RoomSocketConstructor } from "../../collab/model/roomClient";
import { CollabRoomClient } from "../../collab/model/roomClient";
import { listShareLink, type ShareLink } from "../../collab/model/shareClient";
import { forgetShareToken, readShareToken } from "../../collab/model/shareTokens";
import { bindRoomToCollabStore, useCollabStore } from "../../collab/model/useCollabStore";
import { roomSendFor, setRoomSend } from "../../canvas/model/roomSend";
import { currentDatabase } from "../../db/database";
import { sessionGuard } from "../../sync/model/sessionGuard";
import { bindSyncScope } from "../../sync/model/syncRun";
import { useVelStore } from "../useVelStore";
import { mountWorkspaceBlobCache } from "./roomBlobs";
import { createRoomBridge, type OwnerContext } from "./roomBridge";

const SESSION_CLOSE_CODES = new Set([4401, 4403]);
const REMOUNT_REASONS = new Set(["rotated", "revoked"]);

export interface OwnerMountSeams {
  /** The socket the room client opens; the browser's WebSocket unless a test gives one. */
  readonly WebSocketImpl?: RoomSocketConstructor;
}

/** Hands every close code of the sockets it makes to `onClose`. */
function watchingSockets(
  Base: RoomSocketConstructor,
  onClose: (code: number) => void,
): RoomSocketConstructor {
  return class {
    constructor(url: string) {
      const socket = new Base(url) as unknown as EventTarget;
      socket.addEventListener?.("close", (event) => onClose((event as CloseEvent).code));
      return socket as unknown as object;
    }
  } as unknown as RoomSocketConstructor;
}

function reportSessionFailure(context: OwnerContext, error: unknown): void {
  sessionGuard().reportSyncAuthError(error, {
    authToken: context.authToken,
    accountId: context.accountId,
  });
}

const resetPolicy = () =>
  useVelStore.getState().setCollaborationPolicy({
    isSharedWorkspace: false,
    protectOwnerLayer: false,
    allowForkExport: true,
    workspaceOwnerUserId: null,
  });

/** Connects the owner to the room of his share link; returns the unmount. */
export function mountOwnerCollabRoom(
  context: OwnerContext,
  share: ShareLink,
  nickname: string,
  seams: OwnerMountSeams = {},
): () => void {
  let current: (() => Promise<void>) | null = null;
  let ended = false;

  const mount = (link: ShareLink) => {
    const db = currentDatabase();
    const tokenAtMount = readShareToken(link.id);
    // The socket's own 4401 was handed over already; the closed status must not repeat it.
    let reportedClose = false;
    const Sockets =
      seams.WebSocketImpl ?? (globalThis.WebSocket as unknown as RoomSocketConstructor);
    const client = new CollabRoomClient(
      {
        mode: "owner",
        serverUrl: context.serverUrl,
        shareId: link.id,
        ...(context.authToken ? { authToken: context.authToken } : {}),
        nickname,
      },
      context.authToken
        ? watchingSockets(Sockets, (code) => {
            if (!SESSION_CLOSE_CODES.has(code)) return;
            reportedClose = true;
            reportSessionFailure(context, { code });
          })
        : Sockets,
    );
    const unbind = bindRoomToCollabStore(client, context.serverUrl, { mode: "owner", share: link });
    useVelStore.getState().setCollaborationPolicy({
      isSharedWorkspace: true,
      protectOwnerLayer: link.protect_owner_layer ?? false,
      allowForkExport: link.allow_fork_export ?? true,
      workspaceOwnerUserId: context.accountId || null,
    });
    const stopBlobs = mountWorkspaceBlobCache(client, db, link.workspaceId);
    const scope = Promise.resolve().then(() => bindSyncScope(context));
    scope.catch(() => {});
    const bridge = createRoomBridge(client, db, link.workspaceId, scope, context, null);
    const previousSend = setRoomSend(roomSendFor(client));
    const offStatus = client.on("status", (event) => {
      if (event.status !== "closed" || ended) return;
      if (event.reason === "unauthorized") {
        if (!reportedClose) reportSessionFailure(context, { code: 4401 });
        return;
      }
      forgetShareToken(link.id, tokenAtMount);
      void listShareLink(context, link.workspaceId).then(
        (listed) => {
          if (ended) return;
          useCollabStore.getState().setActiveShare(link.workspaceId, listed);
          if (listed && listed.id === link.id && REMOUNT_REASONS.has(event.reason ?? "")) {
            void teardown().then(() => {
              if (!ended) current = mount(listed);
            });
          }
        },
        (error: unknown) => reportSessionFailure(context, error),
      );
    });
    let torn = false;
    const teardown = async () => {
      if (torn) return;
      torn = true;
      offStatus();
      stopBlobs();
      setRoomSend(previousSend);
      unbind();
      await bridge.stop();
    };
    client.connect();
    return teardown;
  };

  current = mount(share);
  const offSessionEnd = sessionGuard().onSessionEnd(() => unmount());
  const unmount = () => {
    if (ended) return;
    ended = true;
    offSessionEnd();
    void current?.();
    current = null;
    resetPolicy();
  };
  return unmount;
}

export {
  getGuestRoomAccountSettings,
  leaveActiveGuestRoom,
  prepareGuestCollabRoom,
  type GuestRoom,
  type GuestRoomOptions,
} from "./guestRoom";
