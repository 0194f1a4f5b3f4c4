// The account's place in the top bar: a sign-in button while signed out,
// else the avatar and name with the account menu.
import { useEffect, useState } from "react";
import { LogIn, LogOut, RefreshCw, Settings } from "lucide-react";
import { PopoverMenu } from "../../kit/glass/PopoverMenu";
import { GlassButton } from "../../kit/ui/GlassButton";
import { readAuthToken } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import { isSameHttpOrigin } from "../../sync/model/http";
import { profileDisplayName } from "../model/profile";
import { idServiceLink } from "../model/idService";
import { AccountPageLink } from "./AccountPageLink";

export const LOGOUT_REQUEST_EVENT = "velto:request-account-logout";

export function requestAccountLogout(): void {
  window.dispatchEvent(new Event(LOGOUT_REQUEST_EVENT));
}

export interface AccountMenuProps {
  readonly onCloudAuth: () => void;
  readonly onSettings?: () => void;
  readonly onSync?: () => void;
  readonly syncStatus: string;
  /** Whether the deployment has a cloud at all. */
  readonly cloudEnabled: boolean;
}

/** The avatar image, fetched with the token only from the account's own server. */
function useAvatarSource(address: string | undefined, serverUrl: string, token: string) {
  const withToken = !!address && !!token && !!serverUrl && isSameHttpOrigin(address, serverUrl);
  const [fetched, setFetched] = useState<{ key: string; url: string } | null>(null);
  useEffect(() => {
    if (!withToken || !address) return;
    let url: string | undefined;
    const controller = new AbortController();
    fetch(address, {
      headers: { Authorization: `Bearer ${token}` },
      credentials: "omit",
      redirect: "error",
      referrerPolicy: "no-referrer",
      signal: controller.signal,
    })
      .then((r) => (r.ok ? r.blob() : Promise.reject(new Error(String(r.status)))))
      .then((blob) => {
        url = URL.createObjectURL(blob);
        setFetched({ key: address, url });
      })
      .catch(() => {
        if (!controller.signal.aborted) setFetched({ key: address, url: address });
      });
    return () => {
      controller.abort();
      if (url) URL.revokeObjectURL(url);
    };
  }, [withToken, address, token]);
  if (!address) return undefined;
  if (!withToken) return address;
  return fetched?.key === address ? fetched.url : undefined;
}

export function AccountMenu({
  onCloudAuth,
  onSettings,
  onSync,
  syncStatus,
  cloudEnabled,
}: AccountMenuProps) {
  const settings = useVelStore((s) => s.workspaceSettings);
  const token = readAuthToken(settings);
  const serverUrl = settings.serverUrl.trim();
  const profile = (settings.accountProfile ?? {}) as Record<string, unknown>;
  const avatar = typeof profile.avatarUrl === "string" ? profile.avatarUrl : undefined;
  const avatarSource = useAvatarSource(avatar, serverUrl, token);
  const [brokenSource, setBrokenSource] = useState<string | undefined>(undefined);
  const broken = !!avatarSource && brokenSource === avatarSource;

  if (!cloudEnabled && !settings.syncEnabled && !serverUrl) return null;
  if (!token) {
    return (
      <GlassButton
        size="sm"
        title="登录 Tarvik ID"
        aria-label="登录 Tarvik ID"
        onClick={onCloudAuth}
      >
        <LogIn size={14} aria-hidden="true" />
        登录 Tarvik ID
      </GlassButton>
    );
  }
  const name = profileDisplayName(profile);
  const letter = name.charAt(0).toUpperCase();
  const accountLink = serverUrl ? idServiceLink(serverUrl, null, "account") : undefined;
  return (
    <PopoverMenu
      label={`账户 ${name}`}
      align="end"
      closeOnSelect
      triggerClassName="lg-control lg-pill-button vel-account-trigger"
      trigger={
        <>
          <span className="vel-account-avatar" aria-hidden="true">
            {avatarSource && !broken ? (
              <img
                src={avatarSource}
                alt=""
                referrerPolicy="no-referrer"
                onError={() => setBrokenSource(avatarSource)}
              />
            ) : (
              letter
            )}
          </span>
          <span className="vel-account-name">{name}</span>
        </>
      }
    >
      <div className="vel-account-panel">
        <strong>{name}</strong>
        <p role="status">{settings.syncEnabled ? syncStatus || "尚未同步" : "同步已关闭"}</p>
        <GlassButton
          size="sm"
          variant="ghost"
          data-menu-item
          disabled={!onSync || !settings.syncEnabled || !serverUrl}
          onClick={onSync}
        >
          <RefreshCw size={14} aria-hidden="true" />
          立即同步
        </GlassButton>
        {onSettings ? (
          <GlassButton size="sm" variant="ghost" data-menu-item onClick={onSettings}>
            <Settings size={14} aria-hidden="true" />
            设置
          </GlassButton>
        ) : null}
        {accountLink ? (
          <AccountPageLink href={accountLink}>管理我的 Tarvik ID</AccountPageLink>
        ) : null}
        <hr />
        <GlassButton size="sm" variant="ghost" data-menu-item onClick={requestAccountLogout}>
          <LogOut size={14} aria-hidden="true" />
          退出登录
        </GlassButton>
      </div>
    </PopoverMenu>
  );
}
