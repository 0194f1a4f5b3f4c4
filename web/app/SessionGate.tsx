// Stands in front of the main shell and pop-out windows: shows them only
// while the account session is usable, and offers sign-in when it is not.
import { Suspense, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import {
  sessionGuard,
  type SessionCredentials,
  type SessionGuard,
} from "../sync/model/sessionGuard";
import { onSyncAuthFailure } from "../sync/model/http";
import { currentSessionCredentials } from "./shellServices";
import { completeSignIn } from "./accountSession";
import { LazyCloudAuthModal } from "./lazyViews";
import { useShellTheme } from "./shellTheme";
import { SignInRequiredScreen } from "../account/ui/SignInRequiredScreen";

export const CACHE_CLEAR_ERROR = "无法清除本机账号缓存，请重试。";
export const OIDC_CALLBACK_PATH = "/auth/oidc/callback";

export interface SessionGateProps {
  readonly children?: ReactNode;
  readonly guard?: SessionGuard;
  /** The page's path (the sign-in dialog opens at once on the sign-in callback). */
  readonly pathname?: string;
}

export function SessionGate({
  children,
  guard = sessionGuard(),
  pathname = window.location.pathname,
}: SessionGateProps) {
  useShellTheme();
  const state = useSyncExternalStore(
    (listener) => guard.subscribeSessionState(listener),
    () => guard.sessionState(),
  );
  const [cacheReady, setCacheReady] = useState(() => !guard.hasPendingSessionEnd());
  const [signInOpen, setSignInOpen] = useState(() => pathname === OIDC_CALLBACK_PATH);
  const [gateError, setGateError] = useState("");

  useEffect(() => {
    let live = true;
    const uninstall = guard.installSessionGuard();
    const end = (error: unknown, used: SessionCredentials) =>
      guard
        .endSessionOnAuthFailure(error, used)
        .catch((err) => console.error("ending the session failed", err));
    // Each failure carries the credentials its request used: an old token's refusal after a
    // new sign-in ends nothing.
    const offAuthError = guard.onSyncAuthError((error, used) =>
      end(error, used ?? currentSessionCredentials()),
    );
    const offClientFailure = onSyncAuthFailure((error, options) =>
      end(error, {
        authToken: options.authToken,
        ...(options.accountId ? { accountId: options.accountId } : {}),
      }),
    );
    guard
      .completePendingSessionEnd()
      .catch(() => {
        if (live) setGateError(CACHE_CLEAR_ERROR);
      })
      .finally(() => {
        if (live) setCacheReady(true);
      });
    return () => {
      live = false;
      uninstall();
      offAuthError();
      offClientFailure();
    };
  }, [guard]);

  const signIn = async () => {
    try {
      await guard.completePendingSessionEnd();
      setGateError("");
      setSignInOpen(true);
    } catch {
      setGateError(CACHE_CLEAR_ERROR);
    }
  };

  if (state === "revoked" || gateError) {
    return (
      <>
        <SignInRequiredScreen onSignIn={() => void signIn()} />
        {gateError ? (
          <p className="vel-workspace-status" role="alert">
            {gateError}
          </p>
        ) : null}
        {cacheReady && signInOpen && !gateError ? (
          <Suspense fallback={null}>
            <LazyCloudAuthModal
              onClose={() => setSignInOpen(false)}
              onSuccess={() => {
                setSignInOpen(false);
                guard.markSessionReady();
                completeSignIn().catch(() => setGateError(CACHE_CLEAR_ERROR));
              }}
            />
          </Suspense>
        ) : null}
      </>
    );
  }
  if (!cacheReady || state === "signing-out") {
    return (
      <main className="vel-launch-overlay" role="status">
        {state === "signing-out" ? "正在退出账号…" : "正在载入本机工作区…"}
      </main>
    );
  }
  return <>{children}</>;
}
