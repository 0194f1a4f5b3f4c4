// One tab group of the dock: its tab strip, its actions, the pane of the
// active tab, and the drop zones that merge or split when a tab, a resource
// of the explorer or files are dropped on it.
import {
  useEffect,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from "react";
import { Columns2, ExternalLink, MoreHorizontal, Plus, Rows2, X } from "lucide-react";
import { isImportableFile } from "../../library/model/importPlan";
import { useVelStore } from "../../store/useVelStore";
import { dockDropZone, dockInsertionIndex } from "../model/dockGeometry";
import {
  DOCK_TAB_MIME,
  readDockTabDrag,
  readResourceDrag,
  RESOURCE_MIME,
  type DropScope,
} from "../model/dragData";
import type { DockGroup, DockZone, WorkspaceResource } from "../model/types";
import { clearDragMemory, dragMemory, transferRecord } from "./dragMemory";
import { ResourceIcon } from "./icons";
import { createBlockDocument } from "../../office/ui/blockDocOps";
import { ResourcePopover } from "./ResourcePopover";

export interface TabDetail {
  readonly title: string;
  readonly sourceType?: string | undefined;
}

export interface DockGroupViewProps {
  readonly group: DockGroup;
  readonly workspaceId: string;
  readonly resources: readonly WorkspaceResource[];
  readonly scope: DropScope;
  readonly tabDetails: readonly TabDetail[];
  readonly focused: boolean;
  readonly isLowerPane: boolean;
  readonly browseOnly: boolean;
  readonly content: ReactNode;
  readonly toolbar?: ReactNode;
  readonly status?: ReactNode;
  readonly onFocus: () => void;
  /** Picks documents to add; answers the first added resource. */
  readonly onAttach?: () => Promise<WorkspaceResource | undefined>;
  readonly onAttachFiles?: (files: readonly File[]) => Promise<readonly WorkspaceResource[]>;
  readonly onError: (message: string) => void;
  readonly onPopout?: (tabId: string) => void;
  /** More entries of the tab menu (the main window's recall entries); `close` closes the menu. */
  readonly renderWindowActions?: (close: () => void) => ReactNode;
}

interface TabMenu {
  readonly tabId: string;
  readonly x: number;
  readonly y: number;
}

const MENU_WIDTH = 216;
const MENU_HEIGHT = 100;
const MENU_MARGIN = 8;

const ZONE_LABELS: Readonly<Record<DockZone, string>> = {
  center: "合并到标签组",
  left: "向左拆分",
  right: "向右拆分",
  top: "向上拆分",
  bottom: "向下拆分",
};
const POPOUT_DISTANCE = 16;
const FAILED = "无法更新标签组";

const tabDomId = (groupId: string, tabId: string) => `dock-tab-${groupId}-${tabId}`;

interface Payload {
  readonly kind: "tab" | "resource" | "files";
  readonly title: string;
}

interface DropMark {
  readonly zone: DockZone;
  readonly index?: number;
  readonly title: string;
  readonly overStrip: boolean;
}

export function DockGroupView(props: DockGroupViewProps) {
  const { group, workspaceId, scope, tabDetails, browseOnly } = props;
  const [mark, setMark] = useState<DropMark | null>(null);
  const [popoverAnchor, setPopoverAnchor] = useState<HTMLElement | null>(null);
  const [tabMenu, setTabMenu] = useState<TabMenu | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const popoutsOn = !browseOnly && props.onPopout !== undefined;
  const openTabMenu = (tabId: string, x: number, y: number) =>
    setTabMenu({
      tabId,
      x: Math.max(MENU_MARGIN, Math.min(x, window.innerWidth - MENU_WIDTH)),
      y: Math.max(MENU_MARGIN, Math.min(y, window.innerHeight - MENU_HEIGHT)),
    });
  useEffect(() => {
    if (!tabMenu) return;
    const onPress = (event: PointerEvent) => {
      if (!menuRef.current?.contains(event.target as Node)) setTabMenu(null);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") setTabMenu(null);
    };
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [tabMenu]);
  const stripRef = useRef<HTMLDivElement>(null);
  const tabRefs = useRef(new Map<string, HTMLButtonElement>());
  const store = () => useVelStore.getState();
  const run = (action: () => Promise<unknown>) => {
    action().catch(() => props.onError(FAILED));
  };

  useEffect(() => {
    const active = group.activeTabId ? tabRefs.current.get(group.activeTabId) : undefined;
    active?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [group.activeTabId]);
  useEffect(() => {
    const clear = () => setMark(null);
    window.addEventListener("dragend", clear);
    window.addEventListener("drop", clear);
    return () => {
      window.removeEventListener("dragend", clear);
      window.removeEventListener("drop", clear);
    };
  }, []);

  const filesAllowed = !browseOnly && props.onAttachFiles !== undefined;
  const payloadOf = (transfer: DataTransfer): Payload | undefined => {
    const types = transfer.types;
    if (types.includes(DOCK_TAB_MIME)) {
      const raw = transferRecord(transfer, DOCK_TAB_MIME, dragMemory.dockTab);
      const tab = readDockTabDrag(raw, scope);
      return tab ? { kind: "tab", title: tab.title } : undefined;
    }
    if (types.includes(RESOURCE_MIME)) {
      const raw = transferRecord(transfer, RESOURCE_MIME, dragMemory.resource);
      const drag = readResourceDrag(raw, scope);
      const resource = drag && props.resources.find((r) => r.id === drag.resourceId);
      return resource ? { kind: "resource", title: resource.label } : undefined;
    }
    if (filesAllowed && types.includes("Files")) {
      return { kind: "files", title: transfer.files[0]?.name ?? "" };
    }
    return undefined;
  };

  const markOf = (event: DragEvent, overStrip: boolean, payload: Payload): DropMark => {
    if (overStrip) {
      const middles = group.tabs.map((tab) => {
        const rect = tabRefs.current.get(tab.id)?.parentElement?.getBoundingClientRect();
        return rect ? rect.left + rect.width / 2 : Number.POSITIVE_INFINITY;
      });
      return {
        zone: "center",
        index: dockInsertionIndex(event.clientX, middles),
        title: payload.title,
        overStrip,
      };
    }
    const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
    return {
      zone: dockDropZone(event.clientX, event.clientY, rect),
      title: payload.title,
      overStrip,
    };
  };

  const dragOver = (event: DragEvent, overStrip: boolean) => {
    if (browseOnly) return;
    const payload = payloadOf(event.dataTransfer);
    if (!payload) return;
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = payload.kind === "files" ? "copy" : "move";
    const next = markOf(event, overStrip, payload);
    setMark((held) =>
      held &&
      held.zone === next.zone &&
      held.index === next.index &&
      held.overStrip === next.overStrip &&
      held.title === next.title
        ? held
        : next,
    );
  };

  const drop = (event: DragEvent, overStrip: boolean) => {
    if (browseOnly) return;
    const transfer = event.dataTransfer;
    const payload = payloadOf(transfer);
    if (!payload) return;
    event.preventDefault();
    event.stopPropagation();
    const { zone, index } = markOf(event, overStrip, payload);
    setMark(null);
    if (payload.kind === "tab") {
      const tab = readDockTabDrag(
        transferRecord(transfer, DOCK_TAB_MIME, dragMemory.dockTab),
        scope,
      )!;
      clearDragMemory();
      run(() =>
        store().moveWorkspaceTab(workspaceId, group.id, zone, tab.tabId, tab.groupId, index),
      );
    } else if (payload.kind === "resource") {
      const drag = readResourceDrag(
        transferRecord(transfer, RESOURCE_MIME, dragMemory.resource),
        scope,
      )!;
      clearDragMemory();
      run(() => store().dropResourceIntoGroup(workspaceId, group.id, zone, drag.resourceId, index));
    } else {
      const files = [...transfer.files].filter(isImportableFile);
      if (files.length === 0 || !props.onAttachFiles) return;
      run(async () => {
        const added = await props.onAttachFiles!(files);
        const first = added[0];
        if (first)
          await store().dropResourceIntoGroup(workspaceId, group.id, zone, first.id, index);
      });
    }
  };

  const onDragLeave = (event: DragEvent) => {
    const next = event.relatedTarget as Node | null;
    if (!next || !(event.currentTarget as HTMLElement).contains(next)) setMark(null);
  };

  const onTabKey = (event: KeyboardEvent, at: number) => {
    const n = group.tabs.length;
    const to =
      event.key === "ArrowRight"
        ? (at + 1) % n
        : event.key === "ArrowLeft"
          ? (at - 1 + n) % n
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? n - 1
              : undefined;
    if (to === undefined) return;
    event.preventDefault();
    const tab = group.tabs[to]!;
    run(() => store().activateWorkspaceTab(workspaceId, group.id, tab.id));
    tabRefs.current.get(tab.id)?.focus();
  };

  const activeIndex = group.tabs.findIndex((t) => t.id === group.activeTabId);
  const activeTitle = activeIndex >= 0 ? tabDetails[activeIndex]?.title : undefined;
  const activeTabDomId =
    activeIndex >= 0 ? tabDomId(group.id, group.tabs[activeIndex]!.id) : undefined;

  return (
    <section
      className={`study-pane${props.isLowerPane ? " is-lower-pane" : ""}`}
      data-pane-id={group.id}
      data-dock-group-id={group.id}
      data-focused={props.focused ? "true" : "false"}
      aria-label="标签组"
      onPointerDownCapture={props.onFocus}
      onFocusCapture={props.onFocus}
      onDragLeave={onDragLeave}
    >
      <div className="study-pane-header" role="toolbar" aria-label="窗格工具栏">
        <div
          ref={stripRef}
          className={`study-tab-capsule${group.tabs.length === 1 ? " is-single" : ""}`}
          onDragOver={(event) => dragOver(event, true)}
          onDrop={(event) => drop(event, true)}
        >
          <div
            className="study-tab-list"
            onWheel={(event) => {
              const list = event.currentTarget;
              if (event.deltaX === 0 && list.scrollWidth > list.clientWidth)
                list.scrollLeft += event.deltaY;
            }}
          >
            {group.tabs.map((tab, i) => {
              const detail = tabDetails[i] ?? { title: "" };
              const active = tab.id === group.activeTabId;
              const insertBefore = mark?.overStrip && mark.index === i;
              return (
                <div
                  key={tab.id}
                  className="study-tab"
                  data-dock-tab-id={tab.id}
                  data-dock-tab-kind={tab.kind}
                  data-active={active ? "true" : "false"}
                  data-insert-before={insertBefore ? "true" : undefined}
                  draggable={!browseOnly}
                  {...(popoutsOn
                    ? {
                        onContextMenu: (event: ReactMouseEvent) => {
                          event.preventDefault();
                          openTabMenu(tab.id, event.clientX, event.clientY);
                        },
                      }
                    : {})}
                  onDragStart={(event) => {
                    const record = {
                      workspaceId,
                      groupId: group.id,
                      tabId: tab.id,
                      title: detail.title,
                    };
                    dragMemory.dockTab = record;
                    event.dataTransfer.setData(DOCK_TAB_MIME, JSON.stringify(record));
                    event.dataTransfer.effectAllowed = "move";
                  }}
                  onDragEnd={(event) => {
                    const outside =
                      event.clientX < -POPOUT_DISTANCE ||
                      event.clientY < -POPOUT_DISTANCE ||
                      event.clientX > window.innerWidth + POPOUT_DISTANCE ||
                      event.clientY > window.innerHeight + POPOUT_DISTANCE;
                    if (event.dataTransfer.dropEffect === "none" && outside)
                      props.onPopout?.(tab.id);
                    clearDragMemory();
                  }}
                >
                  <button
                    ref={(el) => {
                      if (el) tabRefs.current.set(tab.id, el);
                      else tabRefs.current.delete(tab.id);
                    }}
                    id={tabDomId(group.id, tab.id)}
                    type="button"
                    role="tab"
                    aria-selected={active}
                    tabIndex={active ? 0 : -1}
                    title={detail.title}
                    className="study-tab-button"
                    onClick={() =>
                      run(() => store().activateWorkspaceTab(workspaceId, group.id, tab.id))
                    }
                    onKeyDown={(event) => onTabKey(event, i)}
                  >
                    <ResourceIcon kind={tab.kind} sourceType={detail.sourceType} />
                    <span className="study-tab-title">{detail.title}</span>
                  </button>
                  {browseOnly ? null : (
                    <button
                      type="button"
                      className="study-tab-close"
                      aria-label={`关闭 ${detail.title}`}
                      onClick={() =>
                        run(() => store().closeWorkspaceTab(workspaceId, group.id, tab.id))
                      }
                    >
                      <X size={12} aria-hidden="true" />
                    </button>
                  )}
                </div>
              );
            })}
            {mark?.overStrip && mark.index === group.tabs.length ? (
              <span className="study-tab-insert-tail" data-insert-tail="true" />
            ) : null}
          </div>
          {/* The tabs sit in the strip beside their close buttons; the list owns only the tabs. */}
          <div
            role="tablist"
            aria-label="标签"
            aria-orientation="horizontal"
            aria-owns={group.tabs.map((t) => tabDomId(group.id, t.id)).join(" ")}
          />
        </div>
        <div className="study-pane-actions">
          <button
            type="button"
            className="study-pane-action"
            aria-label="打开标签"
            title="打开标签"
            aria-haspopup="menu"
            aria-expanded={popoverAnchor !== null}
            onClick={(event) => {
              const anchor = event.currentTarget;
              setPopoverAnchor((held) => (held ? null : anchor));
            }}
          >
            <Plus size={14} aria-hidden="true" />
          </button>
          {browseOnly ? null : (
            <>
              <button
                type="button"
                className="study-pane-action"
                aria-label="向右拆分"
                title="向右拆分"
                onClick={() =>
                  run(() => store().splitWorkspaceGroup(workspaceId, group.id, "horizontal"))
                }
              >
                <Columns2 size={14} aria-hidden="true" />
              </button>
              <button
                type="button"
                className="study-pane-action"
                aria-label="向下拆分"
                title="向下拆分"
                onClick={() =>
                  run(() => store().splitWorkspaceGroup(workspaceId, group.id, "vertical"))
                }
              >
                <Rows2 size={14} aria-hidden="true" />
              </button>
            </>
          )}
          {popoutsOn && group.activeTabId ? (
            <button
              type="button"
              className="study-pane-action"
              aria-label="标签操作"
              title="标签操作"
              aria-haspopup="menu"
              aria-expanded={tabMenu !== null}
              onClick={(event) => {
                const box = event.currentTarget.getBoundingClientRect();
                if (tabMenu) setTabMenu(null);
                else openTabMenu(group.activeTabId!, box.left, box.bottom + 4);
              }}
            >
              <MoreHorizontal size={14} aria-hidden="true" />
            </button>
          ) : null}
          {props.toolbar}
        </div>
      </div>
      {tabMenu ? (
        <div
          ref={menuRef}
          className="study-tab-menu"
          role="menu"
          aria-label="标签操作"
          style={{ position: "fixed", left: tabMenu.x, top: tabMenu.y, zIndex: 60 }}
          onClick={() => setTabMenu(null)}
        >
          <button type="button" role="menuitem" onClick={() => props.onPopout?.(tabMenu.tabId)}>
            <ExternalLink size={14} aria-hidden="true" /> 弹出独立窗口
          </button>
          {props.renderWindowActions?.(() => setTabMenu(null))}
        </div>
      ) : null}
      {props.status ? <div className="study-pane-status">{props.status}</div> : null}
      <div
        className="study-pane-body"
        role="tabpanel"
        {...(activeTabDomId
          ? { "aria-labelledby": activeTabDomId }
          : { "aria-label": activeTitle ?? "空窗格" })}
        onDragOver={(event) => dragOver(event, false)}
        onDrop={(event) => drop(event, false)}
        style={{ position: "relative" }}
      >
        {props.content}
        {mark && !mark.overStrip ? (
          <div
            className={`study-drop-preview is-${mark.zone}`}
            data-dock-zone={mark.zone}
            aria-hidden="true"
          >
            {ZONE_LABELS[mark.zone]}
            {mark.title ? ` · ${mark.title}` : ""}
          </div>
        ) : null}
      </div>
      {popoverAnchor ? (
        <ResourcePopover
          resources={props.resources}
          anchor={popoverAnchor}
          editable={!browseOnly}
          onOpen={(id) => run(() => store().openResourceInPane(workspaceId, group.id, id))}
          onCreate={(name) =>
            run(async () => {
              const canvas = await store().createWorkspaceCanvas(workspaceId, name);
              await store().openResourceInPane(workspaceId, group.id, canvas.id);
            })
          }
          onCreateBlockDoc={() =>
            run(async () => {
              const doc = await createBlockDocument(workspaceId);
              await store().openResourceInPane(workspaceId, group.id, doc.id);
            })
          }
          {...(props.onAttach
            ? {
                onAttach: () =>
                  run(async () => {
                    const added = await props.onAttach!();
                    if (added) await store().openResourceInPane(workspaceId, group.id, added.id);
                  }),
              }
            : {})}
          onClose={() => setPopoverAnchor(null)}
        />
      ) : null}
    </section>
  );
}
