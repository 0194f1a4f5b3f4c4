import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import {
  buildSyncDiagnostics,
  platformOf,
  syncDiagnosticsFileName,
  type DeviceSyncRecord,
} from "./syncDiagnostics";

const never: DeviceSyncRecord = {
  deviceId: "b-device-000000001",
  platform: "Linux",
  isLocal: true,
  status: "idle",
  lastSuccessAt: null,
  lastFailureAt: null,
  failureReason: null,
  pendingCount: 3,
  retries: 0,
  updatedAt: 1_700_000_000_000,
};

describe("the sync diagnostics file", () => {
  it("of a device that never synced is JSON that python3 reads back, with the queue total", () => {
    const other = {
      ...never,
      deviceId: "a-device",
      isLocal: false,
      status: "error" as const,
      pendingCount: 2,
      failureReason: "同步失败 · 网络",
      lastFailureAt: 5,
    };
    const text = buildSyncDiagnostics([never, other], never.deviceId, "0.8.3", 42);
    const checked = execFileSync("python3", ["-m", "json.tool"], { input: text }).toString();
    const parsed = JSON.parse(checked);
    expect(parsed).toMatchObject({
      schemaVersion: 1,
      appVersion: "0.8.3",
      generatedAt: 42,
      localDeviceId: "b-device-000000001",
      pendingOpTotal: 5,
      recentFailureReasons: ["同步失败 · 网络"],
    });
    expect(parsed.devices.map((d: DeviceSyncRecord) => d.deviceId)).toEqual([
      "a-device",
      "b-device-000000001",
    ]);
    expect(parsed.devices[1].lastSuccessAt).toBeNull();
    expect(text).toBe(JSON.stringify(parsed, null, 2));
  });

  it("is named after the time of its making", () => {
    expect(syncDiagnosticsFileName(new Date(Date.UTC(2026, 11, 27, 13, 5, 9, 120)))).toBe(
      "velto-sync-diagnostic-2026-12-27T13-05-09-120Z.json",
    );
  });

  it.each<[string, string]>([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "Windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macOS"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "iOS"],
    ["Mozilla/5.0 (Linux; Android 14)", "Android"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux"],
  ])("%s runs on %s", (agent, platform) => expect(platformOf(agent)).toBe(platform));
});
