// A guest's session in a shared workspace: a temporary guest database filled
// from the share, the application store swapped over to it, the room bridge
// running on it, and everything the user had put back when the guest leaves.
// At most one guest room exists; preparing and leaving run one after another.
import type { RoomSocketConstructor } from "../../collab/model/roomClient";
import { CollabRoomClient } from "../../collab/model/roomClient";
import {
  BAD_SHARE_DATA,
  GUEST_SCOPE,
  GuestHydration,
  applyShareBootstrap,
} from "../../collab/model/guestBootstrap";
import { getShareBootstrap, type ShareBootstrap } from "../../collab/model/shareClient";
import type { ShareMeta, ShareTargetContent } from "../../collab/model/shareDownload";
import { bindRoomToCollabStore } from "../../collab/model/useCollabStore";
import { roomSendFor, setRoomSend } from "../../canvas/model/roomSend";
import { documentIdOfTarget } from "../../core/targetId";
import {
  createGuestDatabase,
  isCurrentDatabase,
  mainDatabase,
  type GuestDatabase,
} from "../../db/database";
import { addRoomBlobHashes } from "../../db/roomBlobCache";
import { isRecord, type SyncOp, type Value } from "../../sync/model/ops";
import {
  addSessionSettingsProvider,
  sessionGuard,
  type SessionCredentials,
} from "../../sync/model/sessionGuard";
import { INITIAL_SETTINGS_DATA } from "../slices/settings";
import type { VelState } from "../types";
import { flushPersistence, INITIAL_STORE_DATA, useVelStore } from "../useVelStore";
import { mountWorkspaceBlobCache } from "./roomBlobs";
import { createRoomBridge, type RoomBridge } from "./roomBridge";

export interface GuestRoomOptions {
  readonly serverUrl: string;
  readonly token: string;
  readonly sessionToken?: string | null;
  readonly nickname: string;
  readonly bootstrap: ShareBootstrap;
  readonly signal?: AbortSignal;
  readonly onSnapshotReady?: () => void;
}

export interface GuestRoom {
  connect(cursor: number): void;
  leave(): Promise<void>;
  replaceBootstrap(bootstrap: ShareBootstrap): Promise<void>;
  applyIncremental(operations: readonly SyncOp[]): Promise<void>;
  hydrateTargetChunk(chunk: ShareTargetContent): Promise<void>;
  applyMetaChunk(meta: ShareMeta): Promise<void>;
}

export interface GuestRoomSeams {
  /** The socket the room client opens; the browser's WebSocket unless a test gives one. */
  readonly WebSocketImpl?: RoomSocketConstructor;
  /** The bootstrap request of a refetch; the share client's unless a test gives one. */
  readonly fetchBootstrap?: () => Promise<ShareBootstrap>;
  /** Schedules the coalesced re-hydration; the next animation frame by default. */
  readonly requestFrame?: (run: () => void) => void;
}

type AccountSettings = VelState["workspaceSettings"];
type StoreCopy = VelState;

const store = () => useVelStore.getState();

let queue: Promise<unknown> = Promise.resolve();
let active: { end(): Promise<void> } | null = null;
let stash: AccountSettings | null = null;

/** Runs one prepare or leave after the ones called before it. */
function serial<T>(work: () => Promise<T>): Promise<T> {
  const run = queue.then(work);
  queue = run.catch(() => {});
  return run;
}

const defaultFrame = (run: () => void) => {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => run());
  else setTimeout(run, 16);
};

/** The signed-in user's settings while a guest room is open, or nothing. */
export function getGuestRoomAccountSettings(): AccountSettings | null {
  return stash;
}

/** Leaves the current guest room, if any. */
export function leaveActiveGuestRoom(): Promise<void> {
  return serial(async () => {
    await active?.end();
  });
}

/** The kept store as a signed-out session would have left it. */
function signedOutCopy(kept: StoreCopy): StoreCopy {
  const {
    authToken: _token,
    accountId: _id,
    accountProfile: _profile,
    ...rest
  } = kept.workspaceSettings as AccountSettings & Record<string, unknown>;
  return {
    ...kept,
    ...INITIAL_STORE_DATA,
    hydrated: kept.hydrated,
    workspaceSettings: { ...rest, authToken: "", syncEnabled: false } as AccountSettings,
  } as StoreCopy;
}

/** Builds the guest room over a new guest database; any failure leaves it again. */
export function prepareGuestCollabRoom(
  options: GuestRoomOptions,
  seams: GuestRoomSeams = {},
): Promise<GuestRoom> {
  return serial(async () => {
    await active?.end();
    return build(options, seams);
  });
}

async function build(options: GuestRoomOptions, seams: GuestRoomSeams): Promise<GuestRoom> {
  const { bootstrap } = options;
  const workspaceId = bootstrap.share?.workspaceId;
  if (typeof workspaceId !== "string" || !workspaceId) throw new Error(BAD_SHARE_DATA);
  const shareId = bootstrap.share.id;
  const controller = new AbortController();
  const cleanups: Array<() => void | Promise<void>> = [];
  let ending: Promise<void> | null = null;
  let bridge: RoomBridge<ShareBootstrap> | null = null;
  let unpin: (() => void) | null = null;
  let signedOut = false;
  let connected = false;

  // 1. What the user had, written and kept.
  const wasHydrated = store().hydrated;
  if (wasHydrated && isCurrentDatabase(mainDatabase())) {
    await flushPersistence();
    await store().waitForWorkspaceWrites();
  }
  let kept: StoreCopy = { ...store() };

  const end = (): Promise<void> =>
    (ending ??= (async () => {
      controller.abort();
      for (const cleanup of cleanups.splice(0).reverse()) {
        try {
          await cleanup();
        } catch (error) {
          console.error("[collab] leaving the guest room", error);
        }
      }
      if (active === room) active = null;
    })());

  const room: GuestRoom & { end(): Promise<void> } = {
    end,
    leave: () => end(),
    connect(cursor) {
      if (ending || !bridge) return;
      if (!connected) {
        connected = true;
        bridge.connectFromHydrated(cursor);
        return;
      }
      // A later call comes when the download ended: nothing more arrives in chunks.
      hydration.finish();
      bridge.setCursor(cursor);
    },
    replaceBootstrap: (next) => bridge!.replaceBootstrap(next),
    applyIncremental: (operations) => bridge!.applyIncremental(operations),
    hydrateTargetChunk: (chunk) =>
      bridge!.run(async () => {
        if (ending) return;
        await hydration.hydrateTargetChunk(chunk);
        if (!ending && isCurrentDatabase(guest.db)) void rehydrate();
      }),
    applyMetaChunk: (meta) =>
      bridge!.run(async () => {
        if (ending) return;
        addRoomBlobHashes(workspaceId, await hydration.applyMetaChunk(meta));
        if (!ending) void rehydrate();
      }),
  };
  active = room;

  // 2. The guest database and the room client.
  let guest: GuestDatabase;
  try {
    guest = await createGuestDatabase();
  } catch (error) {
    await end();
    throw error;
  }
  cleanups.push(() => guest.dispose());
  const hydration = new GuestHydration(guest.db, workspaceId);

  // Many chunks in one frame give one re-read of the workspace.
  const requestFrame = seams.requestFrame ?? defaultFrame;
  let frame: Promise<void> | null = null;
  const rehydrate = (): Promise<void> =>
    (frame ??= new Promise<void>((resolve) =>
      requestFrame(() => {
        frame = null;
        if (ending || !isCurrentDatabase(guest.db)) return resolve();
        void store()
          .hydrateWorkspace(workspaceId, { force: true })
          .catch((error: unknown) => console.error("[collab] guest re-hydration", error))
          .finally(resolve);
      }),
    ));

  try {
    const client = new CollabRoomClient(
      {
        mode: "guest",
        serverUrl: options.serverUrl,
        shareId,
        token: options.token,
        ...(options.sessionToken ? { sessionToken: options.sessionToken } : {}),
        nickname: options.nickname,
        cursor: bootstrap.cursor,
      },
      seams.WebSocketImpl ?? (globalThis.WebSocket as unknown as RoomSocketConstructor),
    );

    // 3. The share's content.
    let known = await applyShareBootstrap(guest.db, bootstrap, false);
    if (options.signal?.aborted) throw options.signal.reason ?? new Error("aborted");

    // 4. The account as it was, for the account code and for the way back.
    if (wasHydrated && sessionGuard().sessionState() !== "signing-out")
      stash = kept.workspaceSettings;
    cleanups.push(() => {
      stash = null;
    });
    const offProvider = addSessionSettingsProvider(
      () => (stash as SessionCredentials | null) ?? null,
    );
    const offSessionEnd = sessionGuard().onSessionEnd(() => {
      stash = null;
      signedOut = true;
      kept = signedOutCopy(kept);
    });
    cleanups.push(offProvider, offSessionEnd);

    // 5. The guest database current, the room bound to the collaboration store.
    guest.activate();
    const unbind = bindRoomToCollabStore(client, options.serverUrl, {
      mode: "guest",
      share: bootstrap.share as never,
      token: options.token,
      ...(options.sessionToken ? { sessionToken: options.sessionToken } : {}),
      participants: bootstrap.participants,
    });
    // Leaving puts back the kept store, then the main database (in that order).
    cleanups.push(async () => {
      useVelStore.setState({ ...kept, hydratingWorkspaceIds: [] }, true);
      if (signedOut) {
        await guest.dispose();
        // The stored settings of the main database must say signed out too.
        store().applySettingsPatch({ workspaceSettings: kept.workspaceSettings });
        if (kept.hydrated) await store().initLibrary();
      }
    });
    cleanups.push(unbind);
    cleanups.push(mountWorkspaceBlobCache(client, guest.db, workspaceId));
    addRoomBlobHashes(workspaceId, bootstrap.blobHashes ?? []);
    const previousSend = setRoomSend(roomSendFor(client));
    cleanups.push(() => void setRoomSend(previousSend));

    // 6. The store over the guest workspace.
    useVelStore.setState({
      ...INITIAL_STORE_DATA,
      hydrated: true,
      libraryReady: true,
      documents: [],
      openTabIds: [workspaceId],
      activeTabId: workspaceId,
      folders: [],
      recentIds: [],
      workspaceSettings: {
        ...INITIAL_SETTINGS_DATA.workspaceSettings,
        serverUrl: options.serverUrl,
        syncEnabled: false,
      },
    } as Partial<VelState>);
    // The share's policy, set on the fresh store (its reset clears it).
    store().setCollaborationPolicy({
      isSharedWorkspace: true,
      protectOwnerLayer: bootstrap.share.protect_owner_layer ?? false,
      allowForkExport: bootstrap.share.allow_fork_export ?? true,
    });
    await store().reloadLibrary(true, () => isCurrentDatabase(guest.db));
    unpin = store().pinWorkspace(workspaceId);
    cleanups.push(() => {
      unpin?.();
      unpin = null;
    });
    cleanups.push(() => flushPersistence().catch(() => {}));
    const workspace = store().documents.find((d) => d.id === workspaceId);
    if (workspace && isRecord(workspace.toolWheel))
      store().applyWorkspaceToolWheel(workspaceId, false);
    options.onSnapshotReady?.();
    await store().hydrateWorkspace(workspaceId, { force: true });

    // 7. The bridge over the guest database.
    const fetchBootstrap =
      seams.fetchBootstrap ??
      (() =>
        getShareBootstrap(
          options.serverUrl,
          options.token,
          options.sessionToken ?? null,
          controller.signal,
        ));
    bridge = createRoomBridge<ShareBootstrap>(
      client,
      guest.db,
      workspaceId,
      Promise.resolve(GUEST_SCOPE),
      null,
      {
        fetchBootstrap,
        async replaceBootstrap(next) {
          if (next.share?.workspaceId !== workspaceId || next.share?.id !== shareId)
            throw new Error(BAD_SHARE_DATA);
          await flushPersistence();
          known = await applyShareBootstrap(guest.db, next, true);
          // A whole bootstrap holds every surface: no chunk is waited for any more.
          hydration.finish();
          await store().reloadLibrary(true, () => isCurrentDatabase(guest.db));
          await store().hydrateWorkspace(workspaceId, { force: true });
          addRoomBlobHashes(workspaceId, next.blobHashes ?? []);
        },
        prepare(op) {
          if (op.collection !== "documents" || op.action !== "put" || !isRecord(op.value))
            return op;
          // A guest never sends his own view of a document.
          const local = known.get(op.entityId) ?? {};
          const value: Value = { ...op.value, coverDataUrl: null, syncState: "synced" };
          delete value.syncError;
          for (const field of VIEW_FIELDS)
            if (field in local) value[field] = local[field] as Value[string];
            else delete value[field];
          return { ...op, value };
        },
        didApply(op) {
          if (op.collection !== "documents") return;
          if (op.action === "delete") known.delete(op.entityId);
          else if (op.action === "put" && isRecord(op.value)) known.set(op.entityId, op.value);
        },
        async hold(op) {
          const value = op.value;
          if (
            !isRecord(value) ||
            typeof value.targetId !== "string" ||
            documentIdOfTarget(value.targetId) !== op.documentId
          )
            return false;
          return hydration.holdPatch(op);
        },
      },
    );
    const running = bridge;
    cleanups.push(() => running.stop());
    bridge.setCursor(bootstrap.cursor);

    // 8. Gone with the page.
    const onPageHide = (event: Event) => {
      if (!(event as PageTransitionEvent).persisted) void end();
    };
    globalThis.addEventListener?.("pagehide", onPageHide);
    cleanups.push(() => globalThis.removeEventListener?.("pagehide", onPageHide));
    const onAbort = () => void end();
    options.signal?.addEventListener("abort", onAbort);
    cleanups.push(() => options.signal?.removeEventListener("abort", onAbort));
    if (options.signal?.aborted) throw options.signal.reason ?? new Error("aborted");
    return room;
  } catch (error) {
    await end();
    throw error;
  }
}

const VIEW_FIELDS = ["readingState", "layout", "ratios", "panes", "focusedPaneId", "focusedDocId"];
