// The devices' sync records the device panel lists: kept in memory, fed by
// the sync runs, with this device always present.
import { create } from "zustand";
import type { VeltoDB } from "../../db/schema";
import { platformOf, type DeviceSyncRecord } from "./syncDiagnostics";

export const DEVICE_ID_KEY = "device-sync:device-id";

interface DeviceSyncState {
  readonly records: Readonly<Record<string, DeviceSyncRecord>>;
  readonly localDeviceId: string | null;
  putDeviceRecord(record: DeviceSyncRecord): void;
  setLocalDeviceId(id: string): void;
}

export const useDeviceSyncStore = create<DeviceSyncState>((set, get) => ({
  records: {},
  localDeviceId: null,
  putDeviceRecord: (record) => set({ records: { ...get().records, [record.deviceId]: record } }),
  setLocalDeviceId: (localDeviceId) => set({ localDeviceId }),
}));

/** This device's id, made once and kept in the key-value table. */
export async function loadLocalDeviceId(db: VeltoDB): Promise<string> {
  const id = await db.transaction("rw", db.kv, async () => {
    const row = await db.kv.get(DEVICE_ID_KEY);
    if (typeof row?.value === "string" && row.value) return row.value;
    const made = crypto.randomUUID();
    await db.kv.put({ key: DEVICE_ID_KEY, value: made });
    return made;
  });
  useDeviceSyncStore.getState().setLocalDeviceId(id);
  return id;
}

export interface LocalDeviceFacts {
  readonly deviceId: string;
  readonly pendingCount: number;
  readonly lastSyncedAt: number | null;
  readonly userAgent: string;
  readonly platform?: string;
  readonly now: number;
}

/** The records to show: a device without a run yet still lists itself with its queue. */
export function withLocalDevice(
  records: readonly DeviceSyncRecord[],
  local: LocalDeviceFacts,
): DeviceSyncRecord[] {
  if (records.some((r) => r.deviceId === local.deviceId)) return [...records];
  return [
    ...records,
    {
      deviceId: local.deviceId,
      platform: platformOf(local.userAgent, local.platform),
      isLocal: true,
      status: "idle",
      lastSuccessAt: local.lastSyncedAt,
      lastFailureAt: null,
      failureReason: null,
      pendingCount: local.pendingCount,
      retries: 0,
      updatedAt: local.now,
    },
  ];
}
