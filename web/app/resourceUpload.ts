// The explorer's "上传至云端" of a file kept on this device only: the resource
// is marked for the cloud again and the screen's sync run takes it up.
import { useVelStore } from "../store/useVelStore";
import { runSync, screenSyncIdle, usableSettings } from "./screenSync";

export const WORKSPACE_LOCAL_ONLY = "请先上传仅本地的工作区";
export const SYNC_NOT_SET_UP = "请先配置云端同步";

export async function uploadLocalResource(workspaceId: string, resourceId: string): Promise<void> {
  const store = useVelStore.getState();
  const workspace = store.documents.find((d) => d.id === workspaceId);
  if (workspace?.syncState === "local-only") throw new Error(WORKSPACE_LOCAL_ONLY);
  if (!usableSettings()) throw new Error(SYNC_NOT_SET_UP);
  await store.setResourceLocalOnly(workspaceId, resourceId, false);
  await screenSyncIdle();
  const failure = await runSync(true);
  if (failure) throw new Error(failure);
}
