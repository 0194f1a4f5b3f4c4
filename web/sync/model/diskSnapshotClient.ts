// The sync client's snapshot routes in the shape the snapshot store expects.
import { createSyncClient } from "./client";

type Json = Record<string, unknown>;

export function diskSnapshotClient(settings: {
  serverUrl: string;
  authToken: string;
  accountId?: string;
}) {
  const client = createSyncClient({
    serverUrl: settings.serverUrl,
    authToken: settings.authToken,
    ...(settings.accountId ? { accountId: settings.accountId } : {}),
  });
  return {
    list: (workspaceId?: string) => client.listDiskSnapshots(workspaceId),
    get: (snapshotId: string) => client.getDiskSnapshot(snapshotId) as Promise<Json>,
    create: (snapshot: Json) => client.createDiskSnapshot(snapshot) as Promise<Json>,
    remove: async (snapshotId: string) => {
      await client.deleteDiskSnapshot(snapshotId);
    },
  };
}
