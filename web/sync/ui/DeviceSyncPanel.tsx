// The devices' sync state at the foot of the queue panel, with a resync and
// the diagnostics file a user sends to support (records only, no token).
import { useEffect } from "react";
import { Download, LogOut, RefreshCw } from "lucide-react";
import { GlassButton } from "../../kit/ui/GlassButton";
import { FRONTEND_VERSION } from "../../platform/config";
import { downloadFile } from "../../platform/downloadFile";
import { mainDatabase } from "../../db/database";
import { readAuthToken } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import { idServiceLink } from "../../account/model/idService";
import { AccountPageLink } from "../../account/ui/AccountPageLink";
import { requestAccountLogout } from "../../account/ui/AccountMenu";
import { loadLocalDeviceId, useDeviceSyncStore, withLocalDevice } from "../model/deviceSync";
import {
  buildSyncDiagnostics,
  syncDiagnosticsFileName,
  type DeviceSyncRecord,
  type DeviceSyncStatus,
} from "../model/syncDiagnostics";
import { useSyncStatusStore } from "../model/syncStatus";
import { useTransferStore } from "../model/transferStore";

const STATUS_TEXT: Record<DeviceSyncStatus, string> = {
  idle: "空闲",
  syncing: "同步中",
  offline: "离线",
  error: "失败",
  conflict: "冲突",
};

const localTime = (time: number) => new Date(time).toLocaleString("zh-CN", { hour12: false });

export const shortDeviceId = (id: string) => (id.length > 8 ? `${id.slice(0, 8)}…` : id);

export function deviceStatusText(record: DeviceSyncRecord): string {
  if (record.status === "idle" && record.lastSuccessAt !== null) return "已同步";
  return STATUS_TEXT[record.status];
}

export interface DeviceSyncPanelProps {
  readonly onResync?: () => void;
  /** Takes the built file; without it the file is downloaded. */
  readonly onExportDiagnostics?: (text: string, fileName: string) => void;
}

export function DeviceSyncPanel({ onResync, onExportDiagnostics }: DeviceSyncPanelProps) {
  const stored = useDeviceSyncStore((s) => s.records);
  const localDeviceId = useDeviceSyncStore((s) => s.localDeviceId);
  const pending = useSyncStatusStore((s) => s.pending);
  const lastSyncedAt = useTransferStore((s) => s.lastSyncedAt);
  const settings = useVelStore((s) => s.workspaceSettings);
  const signedIn = !!readAuthToken(settings);
  const serverUrl = settings.serverUrl.trim();

  useEffect(() => {
    if (localDeviceId === null) void loadLocalDeviceId(mainDatabase()).catch(() => {});
  }, [localDeviceId]);

  const records = (now: number) =>
    localDeviceId === null
      ? Object.values(stored)
      : withLocalDevice(Object.values(stored), {
          deviceId: localDeviceId,
          pendingCount: pending,
          lastSyncedAt,
          userAgent: navigator.userAgent,
          platform: navigator.platform,
          now,
        });
  // The time a listed record was made is not shown; only the exported file carries it.
  const shown = records(0).sort((a, b) => Number(b.isLocal) - Number(a.isLocal));

  const exportDiagnostics = () => {
    const now = new Date();
    const text = buildSyncDiagnostics(
      records(now.getTime()),
      localDeviceId,
      FRONTEND_VERSION,
      now.getTime(),
    );
    const name = syncDiagnosticsFileName(now);
    if (onExportDiagnostics) onExportDiagnostics(text, name);
    else downloadFile(name, new Blob([text], { type: "application/json" }));
  };
  const accountLink = serverUrl ? idServiceLink(serverUrl, null, "account") : undefined;

  return (
    <section className="vel-device-panel" aria-label="设备同步状态">
      <header>
        <h3>设备同步</h3>
        <span>{shown.length} 台设备</span>
      </header>
      <ul>
        {shown.map((record) => (
          <li key={record.deviceId}>
            <div>
              <strong>{record.platform}</strong>{" "}
              <span title={record.deviceId}>{shortDeviceId(record.deviceId)}</span>
              {record.isLocal ? <em>本机</em> : null}
              <span className="vel-device-status">{deviceStatusText(record)}</span>
            </div>
            <p>
              {record.lastSuccessAt !== null
                ? `上次成功：${localTime(record.lastSuccessAt)}`
                : "从未成功"}
            </p>
            <p>{`待推 ${record.pendingCount} 条 · 重试 ${record.retries} 次`}</p>
            {record.failureReason ? <p>{`失败原因：${record.failureReason}`}</p> : null}
          </li>
        ))}
      </ul>
      <div className="vel-device-actions">
        <GlassButton size="sm" variant="ghost" disabled={!onResync} onClick={onResync}>
          <RefreshCw size={13} aria-hidden="true" />
          重同步
        </GlassButton>
        <GlassButton size="sm" variant="ghost" onClick={exportDiagnostics}>
          <Download size={13} aria-hidden="true" />
          导出诊断包
        </GlassButton>
        {accountLink ? (
          <AccountPageLink href={accountLink}>管理我的 Tarvik ID</AccountPageLink>
        ) : null}
        {signedIn ? (
          <GlassButton size="sm" variant="ghost" onClick={requestAccountLogout}>
            <LogOut size={13} aria-hidden="true" />
            退出登录
          </GlassButton>
        ) : null}
      </div>
    </section>
  );
}
