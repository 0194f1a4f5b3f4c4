// One resource of a workspace in a single read-only pane, the way the
// workspace's own tab would show it (reader, canvas, notes), for readers
// without the dock.
import { useMemo, useState } from "react";
import { EditSession } from "../../canvas/model/editSession";
import { cameraStore } from "../../store/slices/workspaceViewState";
import { tabForResource } from "../model/dockConfig";
import { pinnedToScratchPage, tabTarget } from "../model/tabTargets";
import type {
  DockGroup,
  ResolvedWorkspace,
  WorkspaceDocument,
  WorkspaceResource,
} from "../model/types";
import { PaneContent } from "./PaneContent";
import { usePaneKinds } from "./paneRegistry";
import { useSourceLoader } from "./useSourceLoader";
import type { IncomingNavigation } from "./workspaceLinks";
import "./workspace.css";

export interface WorkspacePaneViewProps {
  readonly workspaceId: string;
  readonly resource: WorkspaceResource;
  readonly config: ResolvedWorkspace;
  readonly documents: readonly WorkspaceDocument[];
  /** The pane's id (also its camera and seek key). */
  readonly paneId: string;
  readonly onAuthExpired?: () => void;
  /** Where the pane was sent: companion notes sent to a scratch page stay pinned to it. */
  readonly incomingNavigation?: IncomingNavigation | null;
  readonly onMessage: (text: string) => void;
}

export function WorkspacePaneView(props: WorkspacePaneViewProps) {
  const { workspaceId, resource, config, documents, paneId } = props;
  usePaneKinds();
  const navigation = props.incomingNavigation;
  const sentTo = navigation?.workspaceId === workspaceId ? navigation.target.targetId : undefined;
  const group = useMemo<DockGroup>(() => {
    const shown = { ...tabForResource(resource, config), id: `${paneId}:${resource.id}` };
    const tab = pinnedToScratchPage(shown, sentTo);
    return { type: "group", id: paneId, tabs: [tab], activeTabId: tab.id };
  }, [resource, config, paneId, sentTo]);
  const groups = useMemo(() => [group], [group]);
  const targetId = useMemo(
    () => tabTarget(group.tabs[0]!, config, documents),
    [group, config, documents],
  );
  // Nothing is edited here: an empty session keeps the canvas tools idle.
  const [editSession] = useState(() => new EditSession(() => []));
  const sources = useSourceLoader(config, documents, groups, props.onAuthExpired);
  return (
    <PaneContent
      workspaceId={workspaceId}
      group={group}
      config={config}
      documents={documents}
      targetId={targetId}
      readOnly
      focused
      cameraStore={cameraStore()}
      editSession={editSession}
      sources={sources}
      onMessage={props.onMessage}
    />
  );
}
