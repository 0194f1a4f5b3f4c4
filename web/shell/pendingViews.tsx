// Views the shell mounts whose own subsystems have not arrived yet. Each is
// loaded on demand like the real one will be, and says plainly that it is
// not available instead of pretending to work.
import type { ReactNode } from "react";
import { GlassSurface } from "../platform/glass/GlassSurface";
import type { PopoutParams } from "./rootChoice";

function Unavailable({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <main className="vel-shell-pending">
      <GlassSurface tier="surface" bucket="lg-refract-card" className="vel-shell-pending-card">
        <h1 className="font-display vel-shell-pending-title">{title}</h1>
        <p>此视图暂未开放。</p>
        {children}
      </GlassSurface>
    </main>
  );
}

export function LibraryScreen() {
  return <Unavailable title="书架" />;
}

export function PopoutWindowView({ params }: { params: PopoutParams }) {
  return <Unavailable title={params.workspaceTitle ?? "弹出窗口"} />;
}

export interface SharedWorkspaceViewProps {
  readonly token: string;
  readonly serverUrl?: string;
  readonly embedded?: boolean;
  readonly onOpenWorkspace: (workspaceId: string) => void;
}

export function SharedWorkspaceView({ token }: SharedWorkspaceViewProps) {
  return <Unavailable title={`协作房间 ${token}`} />;
}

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
