import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { createShareLink } from "./shareClient";
import { initialLinkForm, SAFETY_SNAPSHOT_LABEL } from "./shareDialogs";
import { NO_SYNC_TEXT, PUSH_TIMED_OUT_TEXT, saveShareLink } from "./shareLinkSave";

let server: SyncServer;
const settings = () => ({ serverUrl: server.url, authToken: "tok" });
beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
});
afterAll(() => server.close());

/** Records the steps in the order they happened, the server's requests included. */
function recorder() {
  const steps: string[] = [];
  const seen = server.log.length;
  const requests = () =>
    server.log.slice(seen).map((r) => `${r.method} ${r.path.replace(/share-[\w-]+/, ":id")}`);
  return {
    steps,
    requests,
    onSync: async (workspaceId: string) => {
      steps.push(`push ${workspaceId} after ${requests().length} requests`);
      return { timedOut: false };
    },
    takeSnapshot: async (workspaceId: string, label: string) => {
      steps.push(`snapshot ${workspaceId} "${label}" after ${requests().length} requests`);
    },
  };
}

describe("saving the share-link form", () => {
  it("turning a view link into an edit link pushes, snapshots, then sends only the change", async () => {
    const { share } = await createShareLink(settings(), {
      workspaceId: "ws-e",
      permission: "view",
      allowMathOcr: false,
      expiresInHours: 24,
    });
    const run = recorder();
    const form = { ...initialLinkForm(share), permission: "edit" as const };
    const saved = await saveShareLink(settings(), "ws-e", share, form, run);
    expect(run.steps).toEqual([
      "push ws-e after 0 requests",
      `snapshot ws-e "${SAFETY_SNAPSHOT_LABEL}" after 0 requests`,
    ]);
    expect(run.requests()).toEqual(["PATCH /api/shares/:id"]);
    expect(server.log.at(-1)!.text).toBe('{"permission":"edit"}');
    expect(saved.share.permission).toBe("edit");
    expect(saved.notes).toEqual([`已自动在时光机保存「${SAFETY_SNAPSHOT_LABEL}」快照`]);
  });

  it("a new view link pushes without a snapshot and hands back its token; a timed-out push says so", async () => {
    const run = recorder();
    const saved = await saveShareLink(settings(), "ws-n", null, initialLinkForm(null), {
      ...run,
      onSync: async (id) => {
        await run.onSync(id);
        return { timedOut: true };
      },
    });
    expect(run.steps).toEqual(["push ws-n after 0 requests"]);
    expect(run.requests()).toEqual(["POST /api/shares"]);
    expect(saved.token).toMatch(/^[\w-]{20,}$/);
    expect(saved.notes).toEqual([PUSH_TIMED_OUT_TEXT]);
  });

  it("changing an edit link's expiry neither pushes nor snapshots; without sync a new link is refused", async () => {
    const { share } = await createShareLink(settings(), {
      workspaceId: "ws-x",
      permission: "edit",
      allowMathOcr: false,
      expiresInHours: 24,
    });
    const run = recorder();
    const form = { ...initialLinkForm(share), expiry: { kind: "preset" as const, hours: null } };
    await saveShareLink(settings(), "ws-x", share, form, run);
    expect(run.steps).toEqual([]);
    expect(server.log.at(-1)!.text).toBe('{"clearExpiry":true}');
    await expect(
      saveShareLink(settings(), "ws-y", null, initialLinkForm(null), {
        takeSnapshot: run.takeSnapshot,
      }),
    ).rejects.toThrow(NO_SYNC_TEXT);
  });
});
