// Views the shell mounts whose own subsystems have not arrived yet. Each
// says plainly that it is not available instead of pretending to work; the
// shared room and the sign-in dialog have their own modules, loaded on demand.
import { Unavailable } from "../kit/ui/Unavailable";
import type { PopoutAddress } from "../windows/model/popoutAddress";

export function PopoutWindowView({ params }: { params: PopoutAddress }) {
  return <Unavailable title={params.workspaceTitle ?? "弹出窗口"} />;
}
