// The seams as tests of the sync layer stand them in: no documents in memory,
// no active workspace, the default on-demand limits, no local-only action.
import { DEFAULT_ON_DEMAND_MAX_BYTES, DEFAULT_ON_DEMAND_TTL_DAYS } from "../../../db/onDemandCache";
import { registerSyncSeams, type SyncSeams } from "../seams";

export const STAND_IN_SEAMS: SyncSeams = {
  storeDocuments: () => [],
  activeWorkspaceId: () => null,
  onDemandCacheLimits: () => ({
    maxBytes: DEFAULT_ON_DEMAND_MAX_BYTES,
    ttlDays: DEFAULT_ON_DEMAND_TTL_DAYS,
  }),
  keepWorkspaceBlobLocal: undefined,
  remoteWorkspaceBatches: undefined,
};

export function registerStandInSeams(): void {
  registerSyncSeams(STAND_IN_SEAMS);
}
