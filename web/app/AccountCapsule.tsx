// The account corner of the main screen: the account menu, the sign-in
// dialog (asked for, or shown by itself while the deployment wants a
// signed-in user and none is) and the sign-out dialog.
import { Suspense, useCallback, useEffect, useState } from "react";
import { liveQuery } from "dexie";
import { create } from "zustand";
import { frontendConfig } from "../platform/config";
import { readAuthToken } from "../store/appSettings";
import { useVelStore } from "../store/useVelStore";
import { mainDatabase } from "../db/database";
import { readAccountSyncOperations } from "../sync/model/queue";
import { shownSyncStatus, useSyncStatusStore } from "../sync/model/syncStatus";
import { AccountMenu, LOGOUT_REQUEST_EVENT } from "../account/ui/AccountMenu";
import { LogoutDialog } from "../account/ui/LogoutDialog";
import { AppSwitcher } from "../account/ui/AppSwitcher";
import { RangeLoadingPill } from "../sync/ui/RangeLoadingPill";
import { TransferPill } from "../sync/ui/TransferPill";
import { LazyCloudAuthModal } from "./lazyViews";
import { OIDC_CALLBACK_PATH } from "./SessionGate";
import { completeSignIn, countPendingWork, signOut } from "./accountSession";
import { reportPersistenceError } from "./shellServices";
import { flushPendingWork, runSync } from "./screenSync";

// Screen state: the capsule unmounts while the library reloads after a sign-in or sign-out, and
// a dialog the user closed (or signed in with) must not come back by itself then.
const useSignInDialog = create<{ asked: boolean; dismissed: boolean }>(() => ({
  asked: typeof window !== "undefined" && window.location.pathname === OIDC_CALLBACK_PATH,
  dismissed: false,
}));

/** Opens the sign-in dialog, as the capsule's button does. */
export const askSignIn = () => useSignInDialog.setState({ asked: true });

/** In a workspace's top bar it tells when that workspace's PDF loads page by page, and leaves the app switcher to the library. */
export function AccountCapsule({ workspaceId }: { readonly workspaceId?: string } = {}) {
  const settings = useVelStore((s) => s.workspaceSettings);
  const hydrated = useVelStore((s) => s.hydrated);
  const token = readAuthToken(settings);
  const cloud = frontendConfig.cloud;
  const { asked, dismissed } = useSignInDialog();
  const closeSignIn = () => useSignInDialog.setState({ asked: false, dismissed: true });
  const [logoutOpen, setLogoutOpen] = useState(false);
  const shown = shownSyncStatus(useSyncStatusStore());

  // The account's queued operations, counted live.
  useEffect(() => {
    if (!token) {
      useSyncStatusStore.getState().setPendingCount(0);
      return;
    }
    const subscription = liveQuery(
      async () => (await readAccountSyncOperations(settings, mainDatabase())).length,
    ).subscribe({
      next: (n) => useSyncStatusStore.getState().setPendingCount(n),
      error: () => {},
    });
    return () => subscription.unsubscribe();
    // The count depends on the account only, not on every settings change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [token, settings.accountId]);

  useEffect(() => {
    const open = () => setLogoutOpen(true);
    window.addEventListener(LOGOUT_REQUEST_EVENT, open);
    return () => window.removeEventListener(LOGOUT_REQUEST_EVENT, open);
  }, []);

  const required =
    hydrated && cloud.enabled && cloud.requireLogin && !!cloud.defaultServerUrl.trim() && !token;
  const signInOpen = asked || (required && !dismissed);
  const flushPending = useCallback(() => flushPendingWork(), []);

  return (
    <>
      {workspaceId ? <RangeLoadingPill workspaceId={workspaceId} /> : null}
      <TransferPill />
      {workspaceId ? null : <AppSwitcher />}
      <AccountMenu
        cloudEnabled={cloud.enabled}
        syncStatus={shown.status}
        onCloudAuth={() => useSignInDialog.setState({ asked: true })}
        onSync={() => void runSync(true)}
      />
      {signInOpen ? (
        <Suspense fallback={null}>
          <LazyCloudAuthModal
            required={!asked}
            onClose={closeSignIn}
            onSuccess={() => {
              closeSignIn();
              completeSignIn().then(
                () => void runSync(true),
                () => reportPersistenceError("无法载入本机账号缓存"),
              );
            }}
          />
        </Suspense>
      ) : null}
      {logoutOpen ? (
        <LogoutDialog
          countPending={countPendingWork}
          flushPending={flushPending}
          onLogout={signOut}
          onClose={() => setLogoutOpen(false)}
        />
      ) : null}
    </>
  );
}
