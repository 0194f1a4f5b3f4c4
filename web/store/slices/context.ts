// What every slice of the store is built from. The store exists from import,
// its write side only from boot, so the pipeline is reached through a getter.
import type { PersistencePipeline } from "../persistence";
import type { VelState } from "../types";

export interface SliceContext {
  readonly get: () => VelState;
  readonly set: (patch: Partial<VelState>) => void;
  readonly persistence: () => PersistencePipeline;
}
