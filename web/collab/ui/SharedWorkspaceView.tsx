// Loaded on demand: what a guest sees at a share link. A landing card (the
// link's title, permission and presence, nickname and password, the join's
// progress, every failure in plain words), then the shared workspace.
import {
  createContext,
  lazy,
  Suspense,
  useContext,
  useEffect,
  useState,
  useSyncExternalStore,
  type FormEvent,
} from "react";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { GlassButton } from "../../kit/ui/GlassButton";
import { AppLogo } from "../../kit/ui/AppLogo";
import { isDesktopHost } from "../../platform/hostBridge";
import { isSameHttpOrigin, normalizeServerUrl } from "../../sync/model/http";
import { useVelStore } from "../../store/useVelStore";
import {
  accountPlanFor,
  canJoin,
  desktopLink,
  joinButtonLabel,
  landingScreenOf,
  MAX_NICKNAME,
  OTHER_SERVER_SIGN_IN,
  permissionBadge,
  readNickname,
  retryButtonLabel,
  secondsLeft,
  stageOneText,
  webLoginAddress,
} from "../model/guestLanding";
import { defaultLandingSeams, LandingController, type LandingSeams } from "./landingController";
import { guestAccountSettings, loadGuestRoomModule } from "./guestAccount";
import { SharedWorkspaceStage } from "./SharedWorkspaceStage";
import "./guestLanding.css";

const LazyCloudAuthModal = lazy(() =>
  import("../../account/ui/CloudAuthModal").then((m) => ({ default: m.CloudAuthModal })),
);

export interface SharedWorkspaceViewProps {
  readonly token: string;
  /** The link's server; the page's origin when not given. */
  readonly serverUrl?: string;
  /** Inside the main shell rather than a page of its own. */
  readonly embedded?: boolean;
  readonly onOpenWorkspace?: (workspaceId: string) => void | Promise<void>;
  /** Inside the main shell: back to the user's own library. */
  readonly onBack?: () => void;
  /** Test seams: the network and the guest room. */
  readonly seams?: LandingSeams;
}

const EmbeddedContext = createContext<{ embedded: boolean; onBack?: (() => void) | undefined }>({
  embedded: false,
});
const pageOrigin = () => globalThis.location?.origin ?? "";

function serverOf(serverUrl: string | undefined): string {
  try {
    return normalizeServerUrl(serverUrl?.trim() || pageOrigin());
  } catch {
    return pageOrigin();
  }
}

/** A fresh landing for every server and token. */
export function SharedWorkspaceView(props: SharedWorkspaceViewProps) {
  const server = serverOf(props.serverUrl);
  return (
    <EmbeddedContext.Provider value={{ embedded: props.embedded === true, onBack: props.onBack }}>
      <Landing key={`${server}\n${props.token}`} {...props} server={server} />
    </EmbeddedContext.Provider>
  );
}

/** Keeps the page out of search engines and its address out of referrers while shown. */
function usePageDirectives() {
  useEffect(() => {
    const added: HTMLMetaElement[] = [];
    for (const [name, content] of [
      ["referrer", "no-referrer"],
      ["robots", "noindex, nofollow"],
    ] as const) {
      if (document.head.querySelector(`meta[name="${name}"]`)) continue;
      const meta = document.createElement("meta");
      meta.name = name;
      meta.content = content;
      document.head.append(meta);
      added.push(meta);
    }
    return () => added.forEach((meta) => meta.remove());
  }, []);
}

/** Seconds left of a countdown, ticking every second while it runs. */
function useCountdown(retryAt: number | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (retryAt === undefined) return;
    const tick = () => setNow(Date.now());
    const first = setTimeout(tick, 0);
    const timer = setInterval(tick, 1000);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
    };
  }, [retryAt]);
  return secondsLeft(retryAt, now);
}

function Card({
  title,
  desktop,
  children,
}: {
  title: string;
  desktop: boolean;
  children?: React.ReactNode;
}) {
  const { embedded, onBack } = useContext(EmbeddedContext);
  return (
    <main className="vel-guest-landing" {...(embedded ? { "data-embedded": "" } : {})}>
      <GlassSurface tier="surface" bucket="lg-refract-card" className="vel-guest-card">
        <div className="vel-guest-mark">
          <AppLogo size={24} />
          <span className="vel-guest-product">Velto</span>
          <span className="vel-guest-space">协作空间</span>
        </div>
        <h1 className="font-display vel-guest-card-title">{title}</h1>
        {children}
        {desktop ? <DesktopButton /> : null}
        {onBack ? <BackButton onBack={onBack} /> : null}
      </GlassSurface>
    </main>
  );
}

function BackButton({ onBack }: { onBack: () => void }) {
  return (
    <GlassButton size="sm" variant="ghost" onClick={onBack}>
      返回书架
    </GlassButton>
  );
}

function DesktopButton() {
  return (
    <GlassButton
      size="sm"
      variant="ghost"
      onClick={() => window.location.assign(desktopLink(window.location.href))}
    >
      在 Velto 桌面端打开
    </GlassButton>
  );
}

function Landing(props: SharedWorkspaceViewProps & { readonly server: string }) {
  const { token, server } = props;
  usePageDirectives();
  const [controller] = useState(
    () =>
      new LandingController(
        server,
        token,
        props.seams ??
          defaultLandingSeams(async (options) =>
            (await loadGuestRoomModule()).prepareGuestCollabRoom(options),
          ),
      ),
  );
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  const [nickname, setNickname] = useState(() =>
    readNickname(typeof localStorage === "undefined" ? undefined : localStorage),
  );
  const [password, setPassword] = useState("");
  const [signInOpen, setSignInOpen] = useState(false);
  const countdown = useCountdown(state.issue?.retryAt);
  const joinedShown = useVelStore(
    (s) =>
      state.joinedWorkspaceId !== null && s.documents.some((d) => d.id === state.joinedWorkspaceId),
  );
  const browser = !isDesktopHost();

  useEffect(() => {
    controller.start();
    return () => void controller.dispose();
  }, [controller]);

  const signIn = () =>
    void guestAccountSettings().then((settings) => {
      const plan = accountPlanFor(server, settings, pageOrigin(), isSameHttpOrigin);
      if (plan.kind === "other-server")
        return controller.showIssue({ kind: "forbidden", message: OTHER_SERVER_SIGN_IN });
      if (!browser) return setSignInOpen(true);
      window.location.assign(webLoginAddress(plan.accountServer, window.location.href));
    });

  const screen = landingScreenOf({
    closedReason: state.closed?.reason ?? null,
    joinedWorkspaceShown: joinedShown,
    issue: state.issue,
    info: state.info,
  });

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void controller.join(nickname, password, () => setPassword(""));
  };

  switch (screen.kind) {
    case "closed":
      return (
        <Card title={screen.card.title} desktop={browser}>
          <p className="vel-guest-text">{screen.card.text}</p>
          {screen.card.rejoin ? (
            <GlassButton variant="prominent" onClick={controller.retry}>
              重新进入
            </GlassButton>
          ) : null}
        </Card>
      );
    case "workspace":
      return (
        <SharedWorkspaceStage
          workspaceId={state.joinedWorkspaceId!}
          token={token}
          serverUrl={server}
          sessionToken={state.sessionToken}
          allowedResourceIds={state.allowedResourceIds}
          loadingInk={state.joining && !state.skeletonReady}
          allowFork={state.info?.allow_fork_export === true}
          desktopButton={browser ? <DesktopButton /> : null}
          onOpenWorkspace={props.onOpenWorkspace}
          onBack={props.onBack}
        />
      );
    case "missing":
      return (
        <Card title="分享链接已失效" desktop={browser}>
          <p className="vel-guest-text">{screen.issue.message}</p>
        </Card>
      );
    case "login":
      return (
        <Card title="需要登录 Tarvik ID" desktop={browser}>
          <p className="vel-guest-text">{screen.issue.message}</p>
          <GlassButton variant="prominent" onClick={signIn}>
            登录 Tarvik ID
          </GlassButton>
          {signInOpen ? (
            <Suspense fallback={null}>
              <LazyCloudAuthModal
                required={false}
                onClose={() => setSignInOpen(false)}
                onSuccess={() => {
                  setSignInOpen(false);
                  controller.retry();
                }}
              />
            </Suspense>
          ) : null}
        </Card>
      );
    case "form": {
      const { info } = screen;
      const ready = canJoin({ info, nickname, password, joining: state.joining, countdown });
      return (
        <Card title={info.title} desktop={browser}>
          <div className="vel-guest-facts">
            <span className="vel-guest-badge">{permissionBadge(info.permission)}</span>
            <span>{info.activeCount} 人在线</span>
            {info.requiresPassword ? <span>密码保护</span> : null}
          </div>
          <form className="vel-guest-form" onSubmit={onSubmit}>
            <label className="vel-guest-field">
              <span>昵称</span>
              <input
                className="vel-glass-input"
                value={nickname}
                maxLength={MAX_NICKNAME}
                placeholder="协作者看到的名字"
                onChange={(event) => setNickname(event.target.value)}
              />
            </label>
            {info.requiresPassword ? (
              <label className="vel-guest-field">
                <span>输入访问密码</span>
                <input
                  className="vel-glass-input"
                  type="password"
                  value={password}
                  autoComplete="off"
                  onChange={(event) => {
                    setPassword(event.target.value);
                    controller.passwordTyped();
                  }}
                />
              </label>
            ) : null}
            {state.issue ? (
              <p className="vel-guest-issue" role="alert">
                {state.issue.message}
              </p>
            ) : null}
            {state.stageOne.shown ? (
              <p className="vel-guest-progress" role="status">
                {stageOneText(state.stageOne.percent)}
              </p>
            ) : null}
            <GlassButton type="submit" variant="prominent" disabled={!ready}>
              {joinButtonLabel(state.joining, countdown)}
            </GlassButton>
          </form>
        </Card>
      );
    }
    case "issue":
      return (
        <Card title={screen.title} desktop={browser}>
          <p className="vel-guest-text">{screen.issue.message}</p>
          <GlassButton variant="prominent" disabled={countdown > 0} onClick={controller.retry}>
            {retryButtonLabel(countdown)}
          </GlassButton>
        </Card>
      );
    case "opening":
      return (
        <Card title="正在打开协作房间" desktop={browser}>
          <span className="vel-guest-spinner" role="status" aria-label="正在打开协作房间" />
        </Card>
      );
    default: {
      const never: never = screen;
      return never;
    }
  }
}
