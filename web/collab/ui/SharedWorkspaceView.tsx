// Loaded on demand: the guest view of a shared room comes with the sharing subsystem.
import { Unavailable } from "../../kit/ui/Unavailable";

export interface SharedWorkspaceViewProps {
  readonly token: string;
  readonly serverUrl?: string;
  readonly embedded?: boolean;
  readonly onOpenWorkspace: (workspaceId: string) => void;
}

export function SharedWorkspaceView({ token }: SharedWorkspaceViewProps) {
  return <Unavailable title={`协作房间 ${token}`} />;
}
