// Keeps the signed-in account's profile (name, avatar, theme colours) fresh:
// at start, and when the window comes back to the front.
import { useEffect } from "react";
import { deferWhileWriting } from "../../core/deferWhileWriting";
import { frontendConfig } from "../../platform/config";
import { isDesktopHost } from "../../platform/hostBridge";
import { readAuthToken } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import { persistedProfile, type AccountProfile } from "../model/profile";
import { refreshSsoProfile } from "../model/ssoProfile";

const lastTheme = new Map<string, string>();

function applyProfile(accountId: string, profile: AccountProfile): void {
  const state = useVelStore.getState();
  const settings = state.workspaceSettings;
  if (readAuthToken(settings) === "" || settings.accountId !== accountId) return;
  const kept = persistedProfile(profile);
  const current = (settings.accountProfile ?? {}) as Record<string, unknown>;
  if (Object.entries(kept).some(([k, v]) => current[k] !== v))
    state.applySettingsPatch({
      workspaceSettings: { ...settings, accountProfile: { ...current, ...kept } },
    });
  if (!frontendConfig.sso.themeSyncEnabled) return;
  const { themeMode, accentColor, lightAccentColor, darkAccentColor } = profile;
  if (!themeMode && !accentColor && !lightAccentColor && !darkAccentColor) return;
  const applied = JSON.stringify([themeMode, accentColor, lightAccentColor, darkAccentColor]);
  if (lastTheme.get(accountId) === applied) return;
  lastTheme.set(accountId, applied);
  const systemDark = window.matchMedia?.("(prefers-color-scheme: dark)").matches === true;
  const mode =
    themeMode === "system"
      ? systemDark
        ? "dark"
        : "light"
      : (themeMode ?? state.themeSettings.mode);
  const accent = (mode === "dark" ? darkAccentColor : lightAccentColor) ?? accentColor;
  state.setThemeSettings({
    ...(themeMode ? { mode } : {}),
    ...(accent ? { accentColor: accent } : {}),
  });
}

export function useSsoProfileRefresh(): void {
  const hydrated = useVelStore((s) => s.hydrated);
  const token = useVelStore((s) => readAuthToken(s.workspaceSettings));
  const serverUrl = useVelStore((s) => s.workspaceSettings.serverUrl);
  const accountId = useVelStore((s) => s.workspaceSettings.accountId ?? "");
  useEffect(() => {
    if (!hydrated || !token || !accountId || !frontendConfig.enabled) return;
    const base = isDesktopHost() ? serverUrl : window.location.origin;
    const binding = { token, serverUrl, accountId };
    const refresh = () =>
      deferWhileWriting("sso-profile-refresh", () => {
        refreshSsoProfile(frontendConfig, binding, base)
          .then((profile) => profile && applyProfile(accountId, profile))
          .catch((err: unknown) => console.warn("account profile refresh failed", String(err)));
      });
    const onVisible = () => {
      if (document.visibilityState === "visible") refresh();
    };
    const cancel = refresh();
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      cancel();
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [hydrated, token, serverUrl, accountId]);
}
