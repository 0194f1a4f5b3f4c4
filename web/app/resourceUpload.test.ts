import "fake-indexeddb/auto";
import { beforeEach, expect, it } from "vitest";
import { freshStore } from "../store/testSupport";
import { useVelStore } from "../store/useVelStore";
import { SYNC_NOT_SET_UP, uploadLocalResource, WORKSPACE_LOCAL_ONLY } from "./resourceUpload";

const resource = { id: "r1", kind: "pdf", docId: "p1", label: "讲义.pdf", sourceLocalOnly: true };
const workspace = (syncState: string) => ({
  id: "ws",
  title: "工作区",
  kind: "board",
  syncState,
  workspace: { resources: [resource] },
});

beforeEach(() => freshStore([]));

it.each([
  ["the workspace itself is local-only", "local-only", WORKSPACE_LOCAL_ONLY],
  ["sync is not set up", "synced", SYNC_NOT_SET_UP],
])("refuses the upload when %s and leaves the file local", async (_case, syncState, message) => {
  useVelStore.setState({ documents: [workspace(syncState)] });
  await expect(uploadLocalResource("ws", "r1")).rejects.toThrow(message);
  const kept = useVelStore.getState().documents[0]!.workspace as { resources: (typeof resource)[] };
  expect(kept.resources[0]!.sourceLocalOnly).toBe(true);
});
