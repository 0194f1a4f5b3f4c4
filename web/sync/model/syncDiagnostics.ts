// Per-device sync records and the diagnostics file a user exports for
// support: plain data only, never a token.
export type DeviceSyncStatus = "idle" | "syncing" | "offline" | "error" | "conflict";

export interface DeviceSyncRecord {
  readonly deviceId: string;
  readonly platform: string;
  readonly isLocal: boolean;
  readonly status: DeviceSyncStatus;
  readonly lastSuccessAt: number | null;
  readonly lastFailureAt: number | null;
  readonly failureReason: string | null;
  readonly pendingCount: number;
  readonly retries: number;
  readonly updatedAt: number;
}

export function platformOf(userAgent: string, platform?: string): string {
  if (/Windows/.test(userAgent)) return "Windows";
  if (/iPhone|iPad/.test(userAgent)) return "iOS";
  if (/Macintosh|Mac OS X/.test(userAgent)) return "macOS";
  if (/Android/.test(userAgent)) return "Android";
  if (/Linux/.test(userAgent)) return "Linux";
  return platform || "unknown";
}

export const syncDiagnosticsFileName = (time: Date) =>
  `velto-sync-diagnostic-${time.toISOString().replace(/[:.]/g, "-")}.json`;

export function buildSyncDiagnostics(
  records: readonly DeviceSyncRecord[],
  localDeviceId: string | null,
  appVersion: string,
  now: number,
): string {
  const reasons = records
    .filter((r) => r.failureReason)
    .sort((a, b) => (b.lastFailureAt ?? 0) - (a.lastFailureAt ?? 0))
    .slice(0, 10)
    .map((r) => r.failureReason);
  const devices = [...records]
    .sort((a, b) => (a.deviceId < b.deviceId ? -1 : a.deviceId > b.deviceId ? 1 : 0))
    .map((r) => ({
      deviceId: r.deviceId,
      platform: r.platform,
      isLocal: r.isLocal,
      status: r.status,
      lastSuccessAt: r.lastSuccessAt,
      lastFailureAt: r.lastFailureAt,
      failureReason: r.failureReason,
      pendingCount: r.pendingCount,
      retries: r.retries,
      updatedAt: r.updatedAt,
    }));
  return JSON.stringify(
    {
      schemaVersion: 1,
      appVersion,
      generatedAt: now,
      localDeviceId: localDeviceId ?? "",
      pendingOpTotal: records.reduce((sum, r) => sum + r.pendingCount, 0),
      recentFailureReasons: reasons,
      devices,
    },
    null,
    2,
  );
}
