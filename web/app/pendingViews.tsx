// Views the shell mounts whose own subsystems have not arrived yet. Each
// says plainly that it is not available instead of pretending to work; the
// shared room and the sign-in dialog have their own modules, loaded on demand.
import { GlassSurface } from "../kit/glass/GlassSurface";
import type { PopoutParams } from "./rootChoice";

export function Unavailable({ title }: { title: string }) {
  return (
    <main className="vel-shell-pending">
      <GlassSurface tier="surface" bucket="lg-refract-card" className="vel-shell-pending-card">
        <h1 className="font-display vel-shell-pending-title">{title}</h1>
        <p>此视图暂未开放。</p>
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
