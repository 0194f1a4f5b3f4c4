// The user's changes to a workspace's panes. Each resolves the workspace,
// applies one pure dock decision and stores the result as this device's
// layout: no sync bump, and a guest of a shared workspace keeps a private
// layout in session storage instead.
import { useCollabStore } from "../../collab/model/useCollabStore";
import {
  activateTabInConfig,
  applyPresetToConfig,
  closeTabInConfig,
  dropResourceInConfig,
  moveTabInConfig,
  openResourceBesideInConfig,
  openResourceInConfig,
  openResourceInGroup,
  resizeSplitInConfig,
  restoreTabInConfig,
  revealChangesView,
  revealInConfig,
  setActiveGroupInConfig,
  setCompanionPinInConfig,
  splitGroupInConfig,
  tabForResourceId,
  updateCompanionTabInConfig,
} from "../../workspace/model/dockActions";
import { findDockGroup } from "../../workspace/model/dockTree";
import { guestDockKey, overlayGuestLayout } from "../../workspace/model/guestLayout";
import { resolveWorkspace } from "../../workspace/model/resolve";
import type { DockTab, ResolvedWorkspace } from "../../workspace/model/types";
import type { StoreDocument } from "../types";
import type { SliceContext } from "./context";
import { guestLayoutStore } from "./workspaceViewState";
import {
  isGuestOf,
  liveWorkspaceRoot,
  mayEdit,
  modelDocument,
  modelDocuments,
  publishOnBus,
} from "./workspaceShared";
import type {
  DockChange,
  LibraryDocument,
  OpenInterceptor,
  WorkspaceActions,
} from "./workspaceTypes";

type DockPart = Pick<
  WorkspaceActions,
  | "updateWorkspaceDock"
  | "setWorkspaceDockPreset"
  | "setActiveDockGroup"
  | "activateWorkspaceTab"
  | "closeWorkspaceTab"
  | "openResourceInPane"
  | "openResource"
  | "openResourceBeside"
  | "moveWorkspaceTab"
  | "dropResourceIntoGroup"
  | "splitWorkspaceGroup"
  | "resizeWorkspaceSplit"
  | "updateCompanionTab"
  | "setCompanionPin"
  | "restoreTabToDock"
  | "revealTarget"
  | "setOpenInterceptor"
>;

const SCRATCH_DOC_PREFIX = "pdf-scratch-doc:";

export function createWorkspaceDock(context: SliceContext): DockPart {
  const { get, set } = context;
  let interceptor: OpenInterceptor | null = null;

  const documents = () => get().documents as readonly LibraryDocument[];

  function resolvedOf(workspaceId: string): ResolvedWorkspace | undefined {
    const root = liveWorkspaceRoot(documents(), workspaceId);
    return root && resolveWorkspace(modelDocument(root), modelDocuments(documents()));
  }

  const guestKey = (workspaceId: string) =>
    guestDockKey(useCollabStore.getState().shareToken, workspaceId);

  /** The configuration as this page shows it: a guest's own layout over the shared one. */
  function shownConfig(workspaceId: string): ResolvedWorkspace | undefined {
    const config = resolvedOf(workspaceId);
    if (!config || !isGuestOf(workspaceId)) return config;
    return overlayGuestLayout(config, guestLayoutStore().read(guestKey(workspaceId)));
  }

  async function updateWorkspaceDock(workspaceId: string, change: DockChange): Promise<void> {
    if (isGuestOf(workspaceId)) {
      const base = shownConfig(workspaceId);
      if (!base) return;
      const next = change(base);
      if (next === base) return;
      guestLayoutStore().write(guestKey(workspaceId), {
        dockRoot: next.dockRoot ?? base.dockRoot,
        activeGroupId: next.activeGroupId ?? base.activeGroupId,
        ...(next.dockPreset ? { dockPreset: next.dockPreset } : {}),
      });
      return;
    }
    const before = liveWorkspaceRoot(documents(), workspaceId)?.workspace;
    await get().updateWorkspace(workspaceId, change, { sessionLayout: true });
    const after = liveWorkspaceRoot(documents(), workspaceId)?.workspace;
    if (after !== before && get().openTabIds.includes(workspaceId)) get().publishSession();
  }

  const claimed = (workspaceId: string, resourceId: string) => {
    if (!interceptor) return false;
    const config = shownConfig(workspaceId);
    const tab = config && tabForResourceId(config, resourceId);
    return tab !== undefined && interceptor(workspaceId, tab);
  };

  /** A "pdf-scratch-doc:" surface the configuration cannot show yet may appear after the migration. */
  async function migrateForTarget(workspaceId: string, targetId: string, isCurrent: () => boolean) {
    const config = resolvedOf(workspaceId);
    if (!config || !targetId.startsWith(SCRATCH_DOC_PREFIX)) return;
    if (revealInConfig(config, targetId)) return;
    const migrated = await get().enqueueWorkspaceWrite(() =>
      get().loadDocumentsWithLegacyMigration(workspaceId),
    );
    const root = migrated?.find((d) => d.id === workspaceId);
    if (!root || !isCurrent()) return;
    const next = resolveWorkspace(modelDocument(root), modelDocuments(migrated!));
    if (!revealInConfig(next, targetId)) return;
    set({
      documents: get().documents.map((d) =>
        d.id === workspaceId ? ({ ...d, workspace: root.workspace } as StoreDocument) : d,
      ),
    });
  }

  return {
    updateWorkspaceDock,

    setWorkspaceDockPreset: (workspaceId, preset) =>
      updateWorkspaceDock(workspaceId, (c) => applyPresetToConfig(c, preset, workspaceId)),

    setActiveDockGroup: (workspaceId, groupId) =>
      updateWorkspaceDock(workspaceId, (c) => setActiveGroupInConfig(c, groupId)),

    activateWorkspaceTab: (workspaceId, groupId, tabId) =>
      updateWorkspaceDock(workspaceId, (c) => activateTabInConfig(c, groupId, tabId)),

    closeWorkspaceTab: (workspaceId, groupId, tabId) =>
      updateWorkspaceDock(workspaceId, (c) => closeTabInConfig(c, groupId, tabId)),

    async openResourceInPane(workspaceId, groupId, resourceId) {
      if (claimed(workspaceId, resourceId)) return;
      await updateWorkspaceDock(workspaceId, (c) => openResourceInGroup(c, groupId, resourceId));
    },

    async openResource(workspaceId, resourceId) {
      if (claimed(workspaceId, resourceId)) return;
      await updateWorkspaceDock(workspaceId, (c) => openResourceInConfig(c, resourceId));
    },

    openResourceBeside: (workspaceId, resourceId) =>
      updateWorkspaceDock(workspaceId, (c) => openResourceBesideInConfig(c, resourceId)),

    moveWorkspaceTab: (workspaceId, target, zone, tabId, source, index) =>
      updateWorkspaceDock(workspaceId, (c) =>
        moveTabInConfig(c, target, zone, tabId, source, index),
      ),

    dropResourceIntoGroup: (workspaceId, groupId, zone, resourceId, index) =>
      updateWorkspaceDock(workspaceId, (c) =>
        dropResourceInConfig(c, groupId, zone, resourceId, index),
      ),

    splitWorkspaceGroup: (workspaceId, groupId, direction) =>
      updateWorkspaceDock(workspaceId, (c) => splitGroupInConfig(c, groupId, direction)),

    resizeWorkspaceSplit: (workspaceId, splitId, index, sizes) =>
      updateWorkspaceDock(workspaceId, (c) => resizeSplitInConfig(c, splitId, index, sizes)),

    updateCompanionTab: (workspaceId, groupId, tabId, change) =>
      updateWorkspaceDock(workspaceId, (c) =>
        updateCompanionTabInConfig(c, groupId, tabId, change),
      ),

    async setCompanionPin(workspaceId, groupId, tabId, pageId) {
      let pinned: DockTab | undefined;
      await updateWorkspaceDock(workspaceId, (c) => {
        const next = setCompanionPinInConfig(
          c,
          groupId,
          tabId,
          pageId,
          modelDocuments(documents()),
        );
        if (next !== c)
          pinned = findDockGroup(next.dockRoot, groupId)?.tabs.find((t) => t.id === tabId);
        return next;
      });
      if (pinned && !isGuestOf(workspaceId) && mayEdit()) {
        publishOnBus({
          type: "companion-pin-sync",
          workspaceId,
          tabId,
          followMode: pinned.followMode ?? "follow",
          pinnedPage: pinned.pinnedPage ?? null,
        });
      }
    },

    restoreTabToDock: (workspaceId, tab, preferred, fallback) =>
      updateWorkspaceDock(
        workspaceId,
        (c) => restoreTabInConfig(c, tab, preferred, fallback)?.config ?? c,
      ),

    async revealTarget(workspaceId, targetId, groupId, options = {}) {
      const isCurrent = options.isCurrent ?? (() => true);
      await migrateForTarget(workspaceId, targetId, isCurrent);
      const reveal = (c: ResolvedWorkspace) => revealInConfig(c, targetId, groupId, options);
      const config = shownConfig(workspaceId);
      const revealed = config && reveal(config);
      if (!config || !revealed) return undefined;
      if (options.transient) {
        if (!isCurrent()) return undefined;
        if (isGuestOf(workspaceId)) {
          await updateWorkspaceDock(workspaceId, () => revealed.config);
        } else if (revealChangesView(config, revealed.config)) {
          set({
            documents: get().documents.map((d) =>
              d.id === workspaceId ? ({ ...d, workspace: revealed.config } as StoreDocument) : d,
            ),
          });
        }
        return revealed.groupId;
      }
      await updateWorkspaceDock(workspaceId, (c) => reveal(c)?.config ?? c);
      return revealed.groupId;
    },

    setOpenInterceptor(check) {
      interceptor = check;
    },
  };
}
