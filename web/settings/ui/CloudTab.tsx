// "云存储与同步": the preferences the account also keeps, the on-demand cache
// limits, the sync mode, server connection and snapshot interval, the tray
// behaviour, and the documents' version history on the server.
import { useState } from "react";
import { evictOnDemandCacheLru } from "../../db/onDemandCache";
import { GlassButton } from "../../kit/ui/GlassButton";
import { GlassSegmented } from "../../kit/glass/GlassSegmented";
import { GlassSelect } from "../../kit/glass/GlassSelect";
import { GlassSlider } from "../../kit/glass/GlassSlider";
import { GlassSwitch } from "../../kit/ui/GlassSwitch";
import { platformAdapter } from "../../platform/adapter";
import { readAuthToken } from "../../store/appSettings";
import { storeDatabase } from "../../store/services";
import { useVelStore } from "../../store/useVelStore";
import { createSyncClient } from "../../sync/model/client";
import { normalizeServerUrl } from "../../sync/model/http";
import {
  CACHE_DAYS,
  CACHE_LIMITS,
  connectionSaveAction,
  snapshotIntervalLabel,
  snapshotIntervalMinutes,
  sendsPreferencePatch,
  type ConnectionDraft,
} from "../model/settingsDialog";
import { Group, Row } from "./SettingsParts";
import { StorageManager } from "./StorageManager";
import { VersionHistory } from "./VersionHistory";
import { ExternalDriveSummary } from "../../media/ui/ExternalDriveSummary";

const store = () => useVelStore.getState();
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export function CloudTab() {
  const settings = useVelStore((s) => s.workspaceSettings);
  const activeTabId = useVelStore((s) => s.activeTabId);
  const token = readAuthToken(settings);
  const [pending, setPending] = useState<ConnectionDraft | null>(null);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [evictions, setEvictions] = useState(0);
  const desktop = platformAdapter().platform === "desktop";

  const setPreference = async (key: "defaultSyncMode" | "startupBehavior", value: string) => {
    store().setWorkspaceSettings({ [key]: value });
    const online = typeof navigator === "undefined" || navigator.onLine !== false;
    if (!sendsPreferencePatch({ ...settings, authToken: token, online })) return;
    try {
      const client = createSyncClient({
        serverUrl: settings.serverUrl.trim(),
        authToken: token,
        ...(settings.accountId ? { accountId: settings.accountId } : {}),
      });
      const serverKey =
        key === "defaultSyncMode" ? "velto_default_sync_mode" : "velto_startup_behavior";
      await client.patchPreferences({ [serverKey]: value });
    } catch (err) {
      setError(errorText(err) || "偏好已保存在本机，账号同步暂不可用");
    }
  };

  const setCache = async (maxBytes: number, ttlDays: number) => {
    store().setWorkspaceSettings({
      onDemandCacheMaxBytes: maxBytes,
      onDemandCacheTtlDays: ttlDays,
    });
    try {
      await evictOnDemandCacheLru(storeDatabase(), {
        maxBytes,
        ttlDays,
        now: Date.now(),
        activeWorkspaceId: activeTabId,
      });
      setNotice("缓存设置已保存");
      setEvictions((n) => n + 1);
    } catch (err) {
      setError(errorText(err));
    }
  };

  const saveConnection = () => {
    const action = connectionSaveAction(
      {
        serverUrl: settings.serverUrl,
        authToken: token,
        ...(settings.accountId ? { accountId: settings.accountId } : {}),
      },
      pending,
    );
    if (action === "nothing") return true;
    if (action === "sign-out") {
      window.dispatchEvent(new CustomEvent("velto:request-account-logout"));
      return false;
    }
    const address = pending!.serverUrl.trim();
    if (address) {
      try {
        normalizeServerUrl(address);
      } catch (err) {
        setError(errorText(err) || "同步服务器地址无效");
        return false;
      }
    }
    store().setWorkspaceSettings({
      serverUrl: address,
      authToken: pending!.authToken.trim(),
      accountId: undefined,
    });
    setError("");
    setPending(null);
    return true;
  };

  const limit =
    CACHE_LIMITS.find((l) => l.bytes === Number(settings.onDemandCacheMaxBytes))?.bytes ??
    2 * 1024 ** 3;
  const storedDays = Number(settings.onDemandCacheTtlDays);
  const days = CACHE_DAYS.includes(storedDays) ? storedDays : 14;
  const draft = pending ?? { serverUrl: settings.serverUrl, authToken: "" };
  const changed =
    pending !== null && (pending.serverUrl !== settings.serverUrl || pending.authToken !== "");
  const interval = snapshotIntervalMinutes(settings.snapshotInterval);
  const showServer = settings.syncEnabled || Boolean(token) || Boolean(settings.serverUrl);
  return (
    <>
      <Group title="偏好">
        <Row title="新文档默认同步策略">
          <GlassSelect
            ariaLabel="新文档默认同步策略"
            value={settings.defaultSyncMode === "local" ? "local" : "cloud"}
            options={[
              { value: "cloud", label: "默认自动上传到云端" },
              { value: "local", label: "默认仅保存在本机，按需手动上云" },
            ]}
            onChange={(value) => void setPreference("defaultSyncMode", value)}
          />
        </Row>
        <Row title="启动时打开">
          <GlassSelect
            ariaLabel="启动时打开"
            value={
              settings.startupBehavior === "always_bookshelf" ? "always_bookshelf" : "restore_last"
            }
            options={[
              { value: "restore_last", label: "恢复上次打开的位置" },
              { value: "always_bookshelf", label: "始终打开书架" },
            ]}
            onChange={(value) => void setPreference("startupBehavior", value)}
          />
        </Row>
      </Group>
      <StorageManager refreshKey={evictions} />
      <Group title="本地按需缓存">
        <Row title="按需缓存容量上限">
          <GlassSelect
            ariaLabel="按需缓存容量上限"
            value={String(limit)}
            options={CACHE_LIMITS.map((l) => ({ value: String(l.bytes), label: l.label }))}
            onChange={(value) => void setCache(Number(value), days)}
          />
        </Row>
        <Row title="按需缓存保留天数">
          <GlassSelect
            ariaLabel="按需缓存保留天数"
            value={String(days)}
            options={CACHE_DAYS.map((d) => ({ value: String(d), label: `${d} 天` }))}
            onChange={(value) => void setCache(limit, Number(value))}
          />
        </Row>
      </Group>
      <ExternalDriveSummary />
      <Group title="同步模式">
        <Row
          title="工作区存储"
          description={
            settings.syncEnabled
              ? "与自己的 Velto 同步服务器双向同步"
              : "数据只保存在本机 IndexedDB"
          }
        >
          <GlassSegmented
            ariaLabel="同步模式"
            value={settings.syncEnabled ? "on" : "off"}
            options={[
              { value: "off", label: "仅本地" },
              { value: "on", label: "自托管同步" },
            ]}
            onChange={(value) => store().setWorkspaceSettings({ syncEnabled: value === "on" })}
          />
        </Row>
      </Group>
      {showServer ? (
        <Group title="同步服务器">
          <label className="apple-row vel-settings-field">
            <span className="apple-row-title">服务器地址（可选）</span>
            <input
              type="url"
              autoCapitalize="off"
              spellCheck={false}
              placeholder="https://sync.example.org"
              value={draft.serverUrl}
              // A new address needs its own token: typing one empties the pending token.
              onChange={(event) => setPending({ serverUrl: event.target.value, authToken: "" })}
            />
          </label>
          <label className="apple-row vel-settings-field">
            <span className="apple-row-title">访问令牌（可选）</span>
            <input
              type="password"
              autoComplete="off"
              placeholder={token ? "已保存（输入新令牌以替换）" : ""}
              value={draft.authToken}
              onChange={(event) =>
                setPending({ serverUrl: draft.serverUrl, authToken: event.target.value })
              }
            />
            {token ? <span className="vel-badge">已保存</span> : null}
          </label>
          <Row title="自动快照间隔" description={snapshotIntervalLabel(interval)}>
            <GlassSlider
              ariaLabel="自动快照间隔"
              min={0}
              max={120}
              step={5}
              value={interval}
              onChange={(minutes) => store().setWorkspaceSettings({ snapshotInterval: minutes })}
            />
          </Row>
          <div className="vel-settings-actions">
            {changed ? (
              <GlassButton size="sm" variant="prominent" onClick={() => void saveConnection()}>
                保存连接设置
              </GlassButton>
            ) : null}
            {token ? (
              <GlassButton
                size="sm"
                variant="ghost"
                onClick={() =>
                  window.dispatchEvent(new CustomEvent("velto:request-account-logout"))
                }
              >
                退出登录
              </GlassButton>
            ) : null}
          </div>
        </Group>
      ) : null}
      {settings.syncEnabled && settings.serverUrl.trim() ? <VersionHistory /> : null}
      <Group
        title="桌面常驻"
        tool={!desktop ? <span className="vel-badge">桌面端专属</span> : undefined}
      >
        <Row
          title="关闭窗口时最小化到系统托盘"
          description="保持后台静默同步，可随时从托盘图标一键唤醒或完全退出"
        >
          <GlassSwitch
            ariaLabel="关闭窗口时最小化到系统托盘"
            checked={settings.minimizeToTray !== false}
            onChange={(on) => {
              store().setWorkspaceSettings({ minimizeToTray: on });
              platformAdapter()
                .setMinimizeToTray(on)
                .catch(() => {});
            }}
          />
        </Row>
      </Group>
      {error ? (
        <p className="vel-update-error" role="alert">
          {error}
        </p>
      ) : null}
      {notice ? (
        <p className="vel-settings-status" role="status">
          {notice}
        </p>
      ) : null}
    </>
  );
}
