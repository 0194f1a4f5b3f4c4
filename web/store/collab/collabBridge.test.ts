import "fake-indexeddb/auto";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RoomSocket } from "../../collab/model/roomClient";
import { FakeSocket } from "./testSupport";
import type { ShareLink } from "../../collab/model/shareClient";
import { INITIAL_COLLAB_STATE, useCollabStore } from "../../collab/model/useCollabStore";
import { readShareToken, writeShareToken } from "../../collab/model/shareTokens";
import { sendToRoom } from "../../canvas/model/roomSend";
import { sessionGuard } from "../../sync/model/sessionGuard";
import { useVelStore } from "../useVelStore";
import { mountOwnerCollabRoom } from "./collabBridge";

const CONTEXT = { serverUrl: "https://sync.test", authToken: "acct-token", accountId: "acct-1" };
const SHARE: ShareLink = {
  id: "share-1",
  workspaceId: "ws-1",
  permission: "edit",
  allowMathOcr: false,
  expiresAt: null,
  createdAt: 1,
  updatedAt: 1,
  hasPassword: false,
  participants: [],
  activeCount: 0,
  protect_owner_layer: true,
};
const latest = () => FakeSocket.all[FakeSocket.all.length - 1]!;
const laser = {
  trailId: "t1",
  targetId: "workspace-canvas:ws-1:c",
  strokeColor: "#FF0000",
  size: 4,
  points: [{ x: 1, y: 2, t: 3 }],
};

let unmount: (() => void) | null = null;
afterEach(() => {
  unmount?.();
  unmount = null;
  FakeSocket.all = [];
  vi.unstubAllGlobals();
  useCollabStore.setState({ ...INITIAL_COLLAB_STATE, activeShareByWorkspace: {} });
});

const mount = () =>
  (unmount = mountOwnerCollabRoom(CONTEXT, SHARE, "房主", {
    WebSocketImpl: FakeSocket as unknown as new (url: string) => RoomSocket,
  }));

describe("the owner's room", () => {
  it("joins the share's room as the owner, sends lasers through it and gives them back on unmount", () => {
    mount();
    const socket = latest();
    const url = new URL(socket.url);
    expect(url.pathname).toBe("/api/shares/share-1/ws");
    expect(url.searchParams.get("nickname")).toBe("房主");
    expect(useCollabStore.getState()).toMatchObject({ mode: "owner", shareId: "share-1" });
    expect(useVelStore.getState()).toMatchObject({
      isSharedWorkspace: true,
      protectOwnerLayer: true,
    });
    socket.welcome();
    sendToRoom("laser", laser);
    expect(socket.sent.filter((m) => m.type === "laser")).toMatchObject([{ trailId: "t1" }]);
    unmount!();
    unmount = null;
    sendToRoom("laser", laser);
    expect(socket.sent.filter((m) => m.type === "laser")).toHaveLength(1);
    expect(useCollabStore.getState().mode).toBe("idle");
    expect(useVelStore.getState()).toMatchObject({
      isSharedWorkspace: false,
      protectOwnerLayer: false,
    });
  });

  it.each([4401, 4403])(
    "hands a close with %i to the session guard with the mount's token",
    (code) => {
      const reports: unknown[][] = [];
      const off = sessionGuard().onSyncAuthError((error, used) => reports.push([error, used]));
      try {
        mount();
        latest().welcome();
        latest().serverClose(code);
        expect(reports).toEqual([[{ code }, { authToken: "acct-token", accountId: "acct-1" }]]);
      } finally {
        off();
      }
    },
  );

  it("forgets the rotated token, lists the share again and mounts the same share anew", async () => {
    writeShareToken("share-1", "old-token");
    const fetches: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        fetches.push(String(url));
        return new Response(JSON.stringify({ share: { ...SHARE, updatedAt: 2 } }), {
          status: 200,
          headers: { "Content-Type": "application/json" },
        });
      }),
    );
    mount();
    const first = latest();
    first.welcome();
    first.serverClose(4410, "rotated");
    await vi.waitFor(() => expect(FakeSocket.all).toHaveLength(2));
    expect(readShareToken("share-1")).toBeNull();
    expect(fetches).toEqual(["https://sync.test/api/shares?workspaceId=ws-1"]);
    expect(new URL(latest().url).pathname).toBe("/api/shares/share-1/ws");
    expect(useCollabStore.getState().activeShareByWorkspace["ws-1"]).toMatchObject({
      updatedAt: 2,
    });
  });
});
