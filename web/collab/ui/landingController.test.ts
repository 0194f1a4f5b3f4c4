import { afterEach, describe, expect, it, vi } from "vitest";
import { CollabHttpError, type ShareBootstrap, type ShareInfo } from "../model/shareClient";
import type { ShareDownloadHandlers, ShareDownloadResult } from "../model/shareDownload";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../model/useCollabStore";
import {
  LandingController,
  NOT_PREPARED,
  type LandingGuestRoom,
  type LandingSeams,
} from "./landingController";

const INFO: ShareInfo = {
  title: "课堂",
  permission: "edit",
  activeCount: 1,
  requiresPassword: true,
  allow_fork_export: true,
};
const BOOTSTRAP = {
  share: { id: "share-1", workspaceId: "ws-1", permission: "edit" },
  cursor: 4,
  allowedResourceIds: ["r1"],
} as unknown as ShareBootstrap;

type Download = (handlers: ShareDownloadHandlers) => Promise<ShareDownloadResult>;

function harness(options: {
  info?: () => Promise<ShareInfo>;
  unlock?: () => Promise<string>;
  download?: Download;
}) {
  const log: string[] = [];
  const kept = new Map<string, string>();
  const room: LandingGuestRoom = {
    connect: (cursor) => void log.push(`connect ${cursor}`),
    leave: async () => void log.push("leave"),
    replaceBootstrap: async () => void log.push("replace"),
    applyIncremental: async () => void log.push("ops"),
    hydrateTargetChunk: async (chunk) => void log.push(`target ${chunk.targetId}`),
    applyMetaChunk: async () => void log.push("meta"),
  };
  const prepareRoom = vi.fn(async (opts: Parameters<LandingSeams["prepareRoom"]>[0]) => {
    log.push(`prepare ${opts.nickname} ${opts.sessionToken ?? "-"}`);
    opts.onSnapshotReady?.();
    return room;
  });
  const seams: LandingSeams = {
    getInfo: options.info ?? (async () => INFO),
    unlock: options.unlock ?? (async () => "session-1"),
    download: (_s, _t, _session, _signal, handlers) =>
      (
        options.download ??
        (async (h) => {
          await h.onSnapshot?.(BOOTSTRAP);
          return { cursor: 4, source: "bootstrap", skeleton: false };
        })
      )(handlers),
    prepareRoom,
    storage: { setItem: (k, v) => void kept.set(k, v) },
    setTimer: () => () => {},
  };
  const controller = new LandingController("https://sync.example", "tok", seams);
  controller.start();
  return { controller, log, kept, prepareRoom };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => useCollabStore.setState({ ...INITIAL_COLLAB_STATE }));

describe("the landing", () => {
  it("joins: unlocks, prepares the room with the trimmed nickname, connects at the cursor, keeps the nickname", async () => {
    const { controller, log, kept } = harness({});
    await settle();
    const joined = vi.fn();
    await controller.join("  小林 ", "pw", joined);
    expect(log).toEqual(["prepare 小林 session-1", "connect 4"]);
    const state = controller.snapshot();
    expect(state).toMatchObject({
      joinedWorkspaceId: "ws-1",
      sessionToken: "session-1",
      issue: null,
    });
    expect([...state.allowedResourceIds!]).toEqual(["r1"]);
    expect(kept.get("velto-share-nickname")).toBe("小林");
    expect(joined).toHaveBeenCalledOnce();
    // A single-stage download leaves the hydration idle.
    expect(useCollabStore.getState().hydration.phase).toBe("idle");
  });

  it("feeds a two-stage download to the room and connects at the skeleton first", async () => {
    const { controller, log } = harness({
      download: async (h) => {
        await h.onSnapshot?.(BOOTSTRAP);
        await h.onSkeleton?.({ cursor: 2 } as never);
        await h.onMeta?.({});
        await h.onTarget?.({ targetId: "board:ws-1" } as never);
        await h.onIncremental?.([]);
        await h.onStage2Progress?.({
          phase: "synced",
          percent: 100,
          loadedBytes: 1,
          totalBytes: 1,
          loadedTargets: 1,
          totalTargets: 1,
        });
        return { cursor: 9, source: "bundle", skeleton: true };
      },
    });
    await settle();
    await controller.join("小林", "pw");
    expect(log).toEqual([
      "prepare 小林 session-1",
      "connect 2",
      "meta",
      "target board:ws-1",
      "ops",
      "connect 9",
    ]);
    expect(controller.snapshot().skeletonReady).toBe(true);
    expect(useCollabStore.getState().hydration.phase).toBe("synced");
  });

  it("refuses chunks before the room exists, and leaves nothing behind", async () => {
    const { controller, log } = harness({
      download: async (h) => {
        await h.onTarget?.({ targetId: "board:x" } as never);
        return { cursor: 0, source: "bundle", skeleton: true };
      },
    });
    await settle();
    await controller.join("小林", "pw");
    expect(log).toEqual([]);
    // Not a server failure: the guest reads the network text.
    expect(controller.snapshot().issue?.kind).toBe("network");
    expect(NOT_PREPARED).toBe("共享工作区尚未就绪");
  });

  it.each([
    [
      "a wrong password",
      new CollabHttpError(401, { detail: "Incorrect share password" }),
      "password",
    ],
    ["a bare 401", new CollabHttpError(401), "password"],
    ["too many attempts", new CollabHttpError(429, { retryAfter: 120 }), "limit"],
  ])("shows %s from the unlock under the form", async (_name, error, kind) => {
    const { controller, prepareRoom } = harness({ unlock: () => Promise.reject(error) });
    await settle();
    await controller.join("小林", "bad");
    expect(controller.snapshot().issue?.kind).toBe(kind);
    expect(prepareRoom).not.toHaveBeenCalled();
  });

  it("does not join again while a countdown runs", async () => {
    const unlock = vi.fn(() => Promise.reject(new CollabHttpError(429, { retryAfter: 120 })));
    const { controller } = harness({ unlock });
    await settle();
    await controller.join("小林", "pw");
    await controller.join("小林", "pw");
    expect(unlock).toHaveBeenCalledOnce();
    expect(controller.snapshot().issue!.retryAt! - Date.now()).toBeGreaterThan(118_000);
  });

  it("takes a 401 of the information as a login request", async () => {
    const { controller } = harness({ info: () => Promise.reject(new CollabHttpError(401)) });
    await settle();
    expect(controller.snapshot().issue?.kind).toBe("login_required");
  });

  it("leaves the room and drops the workspace when the download fails after it was prepared", async () => {
    const { controller, log } = harness({
      download: async (h) => {
        await h.onSnapshot?.(BOOTSTRAP);
        throw new CollabHttpError(500);
      },
    });
    await settle();
    await controller.join("小林", "pw");
    expect(log).toEqual(["prepare 小林 session-1", "leave"]);
    expect(controller.snapshot()).toMatchObject({ joinedWorkspaceId: null });
    expect(controller.snapshot().issue?.kind).toBe("network");
  });

  it("shows the closed card and leaves the room when the owner rotates the link", async () => {
    const { controller, log } = harness({});
    await settle();
    await controller.join("小林", "pw");
    useCollabStore.setState({
      mode: "guest",
      shareToken: "tok",
      connectionStatus: "closed",
      closedReason: "rotated",
    });
    await settle();
    expect(controller.snapshot()).toMatchObject({
      closed: { reason: "rotated" },
      joinedWorkspaceId: null,
    });
    expect(log.at(-1)).toBe("leave");
    // Retrying starts over from the information.
    controller.retry();
    await settle();
    expect(controller.snapshot()).toMatchObject({ closed: null, info: INFO, retries: 1 });
  });

  it("stops a running join and leaves the room when the view goes", async () => {
    let seen: AbortSignal | null = null;
    const { controller, log } = harness({
      download: async (h) => {
        await h.onSnapshot?.(BOOTSTRAP);
        return new Promise(() => {});
      },
    });
    const real = controller as unknown as { seams: LandingSeams };
    const download = real.seams.download;
    real.seams = {
      ...real.seams,
      download: (s, t, session, signal, handlers) => {
        seen = signal;
        return download(s, t, session, signal, handlers);
      },
    };
    await settle();
    void controller.join("小林", "pw");
    await settle();
    await controller.dispose();
    expect(seen!.aborted).toBe(true);
    expect(log).toEqual(["prepare 小林 session-1", "leave"]);
  });
});
