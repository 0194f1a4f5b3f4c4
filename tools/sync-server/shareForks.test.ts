import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { reducedState } from "./accountSync";
import { startSyncServer, type SyncServer } from "./server";

// Replies read loosely: the assertions say what each must hold.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Loose = any;

let server: SyncServer;
let share: { token: string; shareId: string };
const OWNER = "owner-token";
const GUEST = "guest-token";

const post = (path: string, body: unknown, token?: string) =>
  fetch(`${server.url}${path}`, {
    method: "POST",
    headers: {
      "Content-Type": "application/json",
      "X-Requested-With": "Velto",
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: JSON.stringify(body),
  });

const op = (collection: string, entityId: string, documentId: string, value: Loose) => ({
  opId: `${String(Date.now()).padStart(16, "0")}-${crypto.randomUUID()}`,
  documentId,
  collection,
  entityId,
  timestamp: Date.now(),
  action: "put",
  value,
});

beforeAll(async () => {
  server = await startSyncServer({ tokens: [] });
  server.accounts.addAccount({ id: "owner", name: "房主" }, OWNER);
  server.accounts.addAccount({ id: "guest", name: "小林" }, GUEST);
  const push = await post(
    "/api/sync/ops",
    {
      operations: [
        op("documents", "ws-1", "ws-1", {
          id: "ws-1",
          kind: "board",
          title: "课题",
          workspace: {},
        }),
        op("documents", "doc-2", "doc-2", {
          id: "doc-2",
          kind: "board",
          parentWorkspaceId: "ws-1",
        }),
        op("strokes", "st-1", "ws-1", { id: "st-1", targetId: "board:doc-2", points: [] }),
      ],
    },
    OWNER,
  );
  expect(push.status).toBe(200);
  const created = (await (
    await post(
      "/api/shares",
      { workspaceId: "ws-1", permission: "view", allowMathOcr: false, expiresInHours: null },
      OWNER,
    )
  ).json()) as Loose;
  share = { token: created.token, shareId: created.share.id };
});
afterAll(() => server.close());

describe("saving a copy of a shared workspace", () => {
  it("writes the copy under new ids into the guest's own log", async () => {
    const reply = await post(
      "/api/workspaces/ws-1/fork",
      { share_token: share.token, title: "课题 副本" },
      GUEST,
    );
    expect(reply.status).toBe(200);
    const { workspace_id: id, title } = (await reply.json()) as Loose;
    expect(title).toBe("课题 副本");
    expect(id).not.toBe("ws-1");
    const state = reducedState(server.syncLogs.logOf("guest").ops) as Loose;
    expect(state.documents[id]).toMatchObject({ title: "课题 副本", kind: "board" });
    const [child] = Object.values(state.documents).filter(
      (d: Loose) => d.parentWorkspaceId === id,
    ) as Loose[];
    expect(child.id).not.toBe("doc-2");
    const [stroke] = Object.values(state.strokes) as Loose[];
    expect(stroke.targetId).toBe(`board:${child.id}`);
    expect(stroke.id).not.toBe("st-1");
    // The owner's own log is as it was.
    expect(Object.keys(reducedState(server.syncLogs.logOf("owner").ops).documents!).sort()).toEqual(
      ["doc-2", "ws-1"],
    );
  });

  it.each([
    ["without an account", "ws-1", () => share.token, undefined, 401],
    ["with an unknown share token", "ws-1", () => "nope", GUEST, 404],
    ["for another workspace than the share's", "doc-2", () => share.token, GUEST, 404],
  ])("refuses a copy %s", async (_name, workspaceId, shareToken, token, status) => {
    const reply = await post(
      `/api/workspaces/${workspaceId}/fork`,
      { share_token: shareToken() },
      token,
    );
    expect(reply.status).toBe(status);
  });

  it("refuses a copy the owner does not allow", async () => {
    server.shares.shares.get(share.shareId)!.allow_fork_export = false;
    const reply = await post("/api/workspaces/ws-1/fork", { share_token: share.token }, GUEST);
    expect(reply.status).toBe(403);
    server.shares.shares.get(share.shareId)!.allow_fork_export = true;
  });

  it("signs in at /login and returns only to an address of this server", async () => {
    const back = async (next: string) => {
      const page = await fetch(`${server.url}/login?next=${encodeURIComponent(next)}`);
      expect(page.headers.get("content-type")).toContain("text/html");
      return new URL(/id="next" href="([^"]+)"/.exec(await page.text())![1]!.replace(/&#38;/g, "&"))
        .href;
    };
    expect(await back(`${server.url}/s/a%2Fb?x=1&y=2`)).toBe(`${server.url}/s/a%2Fb?x=1&y=2`);
    expect(await back("https://elsewhere.example/steal")).toBe(`${server.url}/`);
    expect(await back("//elsewhere.example/x")).toBe(`${server.url}/`);
  });
});
