import { useEffect, useRef } from "react";
import { GlassSurface } from "../../kit/glass/GlassSurface";
import { GlassButton } from "../../kit/ui/GlassButton";

/** The full-window notice shown while the account session is revoked. */
export function SignInRequiredScreen({ onSignIn }: { onSignIn: () => void }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus(), []);
  return (
    <main className="vel-launch-overlay vel-signin-required" data-velto-ready="1">
      <GlassSurface tier="surface" bucket="lg-refract-card" className="vel-shell-pending-card">
        <h1 ref={heading} tabIndex={-1} className="font-display vel-shell-pending-title">
          登录已失效
        </h1>
        <p>请重新登录以访问你的工作区。</p>
        <GlassButton variant="prominent" onClick={onSignIn}>
          重新登录
        </GlassButton>
      </GlassSurface>
    </main>
  );
}
