import { GlassSurface } from "../../kit/glass/GlassSurface";
import { GlassButton } from "../../kit/ui/GlassButton";

/** The full-window notice shown while the account session is revoked. */
export function SignInRequiredScreen({ onSignIn }: { onSignIn: () => void }) {
  return (
    <main className="vel-launch-overlay vel-signin-required" data-velto-ready="1">
      <GlassSurface tier="surface" bucket="lg-refract-card" className="vel-shell-pending-card">
        <h1 className="font-display vel-shell-pending-title">需要重新登录</h1>
        <p>账号会话已失效，请重新登录后继续使用。</p>
        <GlassButton variant="prominent" onClick={onSignIn}>
          重新登录
        </GlassButton>
      </GlassSurface>
    </main>
  );
}
