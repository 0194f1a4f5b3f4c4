// The guest's landing at a share link as a small external store: the link's
// information, joining (unlock, the download, the guest room), the closed
// room, retrying and leaving. The view renders its snapshot; the network,
// the guest room and storage come in as seams so tests can drive them.
import {
  getShareInfo,
  unlockShare,
  type ShareBootstrap,
  type ShareInfo,
  type ShareSkeleton,
} from "../model/shareClient";
import {
  downloadSharedWorkspace,
  type ShareDownloadHandlers,
  type ShareDownloadResult,
  type ShareMeta,
  type ShareTargetContent,
} from "../model/shareDownload";
import { IDLE_HYDRATION, useCollabStore } from "../model/useCollabStore";
import { joinIssueOf, saveNickname, cleanNickname, type JoinIssue } from "../model/guestLanding";
import type { SyncOp } from "../../sync/model/ops";

/** What the landing needs of a prepared guest room. */
export interface LandingGuestRoom {
  connect(cursor: number): void | Promise<void>;
  leave(): Promise<void>;
  replaceBootstrap(bootstrap: ShareBootstrap): Promise<void>;
  applyIncremental(operations: SyncOp[]): Promise<void>;
  hydrateTargetChunk(chunk: ShareTargetContent): Promise<void>;
  applyMetaChunk(meta: ShareMeta): Promise<void>;
}

export interface GuestRoomOptions {
  readonly serverUrl: string;
  readonly token: string;
  readonly sessionToken?: string;
  readonly nickname: string;
  readonly bootstrap: ShareBootstrap;
  readonly signal?: AbortSignal;
  readonly onSnapshotReady?: () => void;
}

export interface LandingSeams {
  readonly getInfo: (serverUrl: string, token: string, signal: AbortSignal) => Promise<ShareInfo>;
  readonly unlock: (
    serverUrl: string,
    token: string,
    password: string,
    signal: AbortSignal,
  ) => Promise<string>;
  readonly download: (
    serverUrl: string,
    token: string,
    sessionToken: string | null,
    signal: AbortSignal,
    handlers: ShareDownloadHandlers,
  ) => Promise<ShareDownloadResult>;
  readonly prepareRoom: (options: GuestRoomOptions) => Promise<LandingGuestRoom>;
  readonly storage?: Pick<Storage, "setItem"> | undefined;
  readonly setTimer: (run: () => void, ms: number) => () => void;
}

export const NOT_PREPARED = "共享工作区尚未就绪";
/** The stage-1 progress shows only when the first snapshot takes this long. */
export const STAGE_ONE_DELAY_MS = 400;

export interface LandingState {
  readonly info: ShareInfo | null;
  readonly issue: JoinIssue | null;
  readonly joining: boolean;
  /** The workspace the guest room shows, once its snapshot is in the store. */
  readonly joinedWorkspaceId: string | null;
  readonly sessionToken: string | null;
  /** Null means every resource. */
  readonly allowedResourceIds: ReadonlySet<string> | null;
  readonly skeletonReady: boolean;
  readonly closed: { readonly reason: string } | null;
  readonly stageOne: { readonly shown: boolean; readonly percent: number };
  /** Bumped by every retry, so views can start over. */
  readonly retries: number;
}

const INITIAL: LandingState = {
  info: null,
  issue: null,
  joining: false,
  joinedWorkspaceId: null,
  sessionToken: null,
  allowedResourceIds: null,
  skeletonReady: false,
  closed: null,
  stageOne: { shown: false, percent: 0 },
  retries: 0,
};

const isAbort = (error: unknown, signal: AbortSignal) =>
  signal.aborted || (error instanceof Error && error.name === "AbortError");

export class LandingController {
  private state: LandingState = INITIAL;
  private readonly listeners = new Set<() => void>();
  private infoAbort: AbortController | null = null;
  private joinAbort: AbortController | null = null;
  private room: LandingGuestRoom | null = null;
  private stopWatch: (() => void) | null = null;
  private disposed = false;

  constructor(
    readonly serverUrl: string,
    readonly token: string,
    private readonly seams: LandingSeams,
  ) {}

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  readonly snapshot = () => this.state;

  private update(patch: Partial<LandingState>) {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  /** Asks for the link's information; the server may start preparing its bundle meanwhile. */
  start(): void {
    this.disposed = false;
    this.infoAbort?.abort();
    const abort = (this.infoAbort = new AbortController());
    this.seams.getInfo(this.serverUrl, this.token, abort.signal).then(
      (info) => {
        if (!abort.signal.aborted) this.update({ info });
      },
      (error: unknown) => {
        if (!isAbort(error, abort.signal)) this.update({ issue: joinIssueOf(error, "info") });
      },
    );
    this.watchClosing();
  }

  /** A guest room closed after joining: the closed card replaces the workspace. */
  private watchClosing() {
    this.stopWatch?.();
    this.stopWatch = useCollabStore.subscribe((s) => {
      if (!this.room || this.state.closed) return;
      if (s.mode !== "guest" || s.connectionStatus !== "closed" || s.shareToken !== this.token)
        return;
      this.update({ closed: { reason: s.closedReason ?? "" }, joinedWorkspaceId: null });
      void this.leaveRoom();
    });
  }

  /** Clears an issue about the password once the guest types another one. */
  readonly passwordTyped = () => {
    if (this.state.issue?.kind === "password") this.update({ issue: null });
  };

  readonly retry = () => {
    this.joinAbort?.abort();
    void this.leaveRoom();
    this.update({
      issue: null,
      info: null,
      joinedWorkspaceId: null,
      sessionToken: null,
      closed: null,
      retries: this.state.retries + 1,
    });
    this.start();
  };

  /** Shows an issue the landing found itself (signing in from another server). */
  readonly showIssue = (issue: JoinIssue) => this.update({ issue });

  /** Joins with a nickname (and the password when the link asks); resolves when done. */
  async join(nicknameText: string, password: string, onJoined?: () => void): Promise<void> {
    const { info } = this.state;
    const nickname = cleanNickname(nicknameText);
    if (!info || !nickname || this.state.joining) return;
    if (info.requiresPassword && !password) return;
    if (this.state.issue?.retryAt && this.state.issue.retryAt > Date.now()) return;
    const abort = (this.joinAbort = new AbortController());
    const { signal } = abort;
    this.update({ issue: null, joining: true, stageOne: { shown: false, percent: 0 } });
    useCollabStore.getState().setHydration({ ...IDLE_HYDRATION, phase: "loading" });
    let showStageOne = true;
    const stopDelay = this.seams.setTimer(() => {
      if (showStageOne) this.update({ stageOne: { ...this.state.stageOne, shown: true } });
    }, STAGE_ONE_DELAY_MS);
    try {
      let sessionToken: string | null = null;
      if (info.requiresPassword) {
        sessionToken = await this.seams.unlock(this.serverUrl, this.token, password, signal);
        this.update({ sessionToken });
      }
      const needRoom = () => {
        if (!this.room) throw new Error(NOT_PREPARED);
        return this.room;
      };
      const result = await this.seams.download(this.serverUrl, this.token, sessionToken, signal, {
        onStage1Progress: (progress) =>
          this.update({ stageOne: { ...this.state.stageOne, percent: progress.percent } }),
        onSnapshot: async (bootstrap) => {
          showStageOne = false;
          const allowed = bootstrap.allowedResourceIds;
          this.update({
            stageOne: { shown: false, percent: 100 },
            allowedResourceIds: Array.isArray(allowed) ? new Set(allowed) : null,
          });
          if (this.room) return this.room.replaceBootstrap(bootstrap);
          this.room = await this.seams.prepareRoom({
            serverUrl: this.serverUrl,
            token: this.token,
            ...(sessionToken ? { sessionToken } : {}),
            nickname,
            bootstrap,
            signal,
            onSnapshotReady: () =>
              this.update({ joinedWorkspaceId: String(bootstrap.share.workspaceId) }),
          });
        },
        onSkeleton: async (skeleton: ShareSkeleton) => {
          this.update({ skeletonReady: true });
          await needRoom().connect(skeleton.cursor);
        },
        onStage2Progress: (progress) => useCollabStore.getState().setHydration(progress),
        onMeta: (meta) => needRoom().applyMetaChunk(meta),
        onTarget: (target) => needRoom().hydrateTargetChunk(target),
        onIncremental: (operations) => needRoom().applyIncremental(operations),
        getPriorityTarget: () => useCollabStore.getState().hydrationPriorityTargetId,
      });
      if (signal.aborted) return;
      await needRoom().connect(result.cursor);
      if (!result.skeleton) useCollabStore.getState().setHydration(IDLE_HYDRATION);
      saveNickname(this.seams.storage, nickname);
      onJoined?.();
    } catch (error) {
      if (isAbort(error, signal)) return;
      await this.leaveRoom();
      this.update({ joinedWorkspaceId: null, issue: joinIssueOf(error, "join") });
    } finally {
      stopDelay();
      if (this.joinAbort === abort) this.joinAbort = null;
      this.update({ joining: false, stageOne: { ...this.state.stageOne, shown: false } });
    }
  }

  private async leaveRoom() {
    const room = this.room;
    this.room = null;
    if (room) await room.leave().catch(() => {});
  }

  /** The page view goes: a running join stops and the guest room is left. */
  async dispose(): Promise<void> {
    this.infoAbort?.abort();
    this.joinAbort?.abort();
    this.stopWatch?.();
    this.stopWatch = null;
    this.disposed = true;
    this.listeners.clear();
    await this.leaveRoom();
  }
}

export const defaultLandingSeams = (prepareRoom: LandingSeams["prepareRoom"]): LandingSeams => ({
  getInfo: (serverUrl, token, signal) =>
    getShareInfo(serverUrl, token, { prepareBundle: true, signal }),
  unlock: (serverUrl, token, password, signal) => unlockShare(serverUrl, token, password, signal),
  download: (serverUrl, token, sessionToken, signal, handlers) =>
    downloadSharedWorkspace(serverUrl, token, sessionToken, signal, handlers),
  prepareRoom,
  storage: typeof localStorage === "undefined" ? undefined : localStorage,
  setTimer: (run, ms) => {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
});
