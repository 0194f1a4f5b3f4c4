// A view whose subsystem has not arrived yet says so plainly instead of
// pretending to work.
import { GlassSurface } from "../glass/GlassSurface";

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
