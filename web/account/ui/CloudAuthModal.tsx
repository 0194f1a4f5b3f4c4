// Loaded on demand: the sign-in dialog comes with the accounts subsystem.
import { GlassSurface } from "../../kit/glass/GlassSurface";

export interface CloudAuthModalProps {
  readonly onClose: () => void;
  readonly onSuccess: () => void;
}

export function CloudAuthModal({ onClose }: CloudAuthModalProps) {
  return (
    <div role="dialog" aria-modal="true" aria-label="登录" className="vel-launch-overlay">
      <GlassSurface tier="modal" className="vel-shell-pending-card">
        <p>账号登录暂未开放。</p>
        <button type="button" className="lg-control lg-pill-button" onClick={onClose}>
          关闭
        </button>
      </GlassSurface>
    </div>
  );
}
