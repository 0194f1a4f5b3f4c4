// The resizable sidebar of a workspace: its resources in folders, which pane
// shows which, and the actions to create, import, rename, move (by drag and
// drop), split-open and remove. Actions whose subsystem is not here yet are
// not offered.
import { useEffect, useRef, useState, type DragEvent, type ReactNode } from "react";
import {
  ChevronDown,
  ChevronRight,
  Cloud,
  Folder,
  MoreHorizontal,
  PenLine,
  SquareLibrary,
} from "lucide-react";
import { DEFAULT_BLOCK_DOC_LABEL } from "../../office/model/blockDoc";
import { createAndOpenBlockDocument } from "../../office/ui/blockDocOps";
import { PopoverMenu } from "../../kit/glass/PopoverMenu";
import { isImportableFile } from "../../library/model/importPlan";
import { parseWebAddress } from "../../media/model/webAddress";
import { invalidateMountListing } from "../../media/model/mountListings";
import { MountedFolderTree } from "../../media/ui/MountedFolderTree";
import { normaliseSidebarWidth, SIDEBAR_MAX, SIDEBAR_MIN } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import {
  FOLDER_MIME,
  isFolderWithin,
  readFolderDrag,
  readResourceDrag,
  RESOURCE_MIME,
  type DropScope,
} from "../model/dragData";
import { explorerTree, paneBadges, resourceDropPlace, type FolderNode } from "../model/explorer";
import { resourceTypeLabel } from "../model/labels";
import { COMPANION_LABEL, PRIMARY_CANVAS_LABEL } from "../model/resources";
import type {
  ExternalOrigin,
  ResolvedWorkspace,
  WorkspaceDocument,
  WorkspaceResource,
} from "../model/types";
import { clearDragMemory, dragMemory, transferRecord } from "./dragMemory";
import { Confirm, installSidebarShortcut, NameField } from "./explorerParts";
import { ResourceIcon } from "./icons";
import { useResourceShare } from "../../collab/ui/resourceShare";

export interface WorkspaceExplorerProps {
  readonly workspaceId: string;
  readonly config: ResolvedWorkspace;
  readonly documents: readonly WorkspaceDocument[];
  readonly allowedResourceIds?: ReadonlySet<string>;
  readonly onAttach?: () => void;
  readonly onAttachFiles?: (
    files: readonly File[],
    groupId?: string,
    origins?: readonly (ExternalOrigin | undefined)[],
  ) => Promise<unknown>;
  /** Opens the cloud-drive dialog that mounts and imports drive files here. */
  readonly onOpenExternalDrive?: () => void;
  /** Mounted folders may be refreshed away and unmounted (default: when not read-only). */
  readonly allowExternalFolderManagement?: boolean;
  readonly onError: (message: string) => void;
  readonly readOnly?: boolean;
  /** Sends a file kept on this device only up to the cloud (absent without sync). */
  readonly onUploadResource?: (resourceId: string) => Promise<void>;
}

const KEY_STEP = 8;
const TOO_LARGE_BYTES = 524_288_000;
const TOO_LARGE_TITLE = "超过单文件 500 MB 云端上限，已仅保留在本机";

type Naming =
  | { kind: "canvas" }
  | { kind: "blockdoc" }
  | { kind: "web" }
  | { kind: "folder"; parentId?: string }
  | { kind: "resource"; id: string }
  | { kind: "rename-folder"; id: string };

interface Indicator {
  readonly rowId?: string;
  readonly place?: "before" | "after";
  readonly folderId?: string | null;
}

export function WorkspaceExplorer(props: WorkspaceExplorerProps) {
  const { workspaceId, config, documents, readOnly = false, onError, onUploadResource } = props;
  const share = useResourceShare(workspaceId);
  const open = useVelStore((s) => s.workspaceSidebarOpen && !s.zenMode);
  const storedWidth = useVelStore((s) => s.workspaceSidebarWidth);
  const [liveWidth, setLiveWidth] = useState<number | null>(null);
  const [naming, setNaming] = useState<Naming | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [indicator, setIndicator] = useState<Indicator | null>(null);
  const [privateCollapsed, setPrivateCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [mountRefresh, setMountRefresh] = useState<ReadonlyMap<string, number>>(new Map());
  const asideRef = useRef<HTMLElement>(null);
  const width = liveWidth ?? storedWidth;
  const store = () => useVelStore.getState();
  const run = (action: () => Promise<unknown>) => {
    action().catch((err: unknown) => onError(err instanceof Error ? err.message : String(err)));
  };

  useEffect(() => installSidebarShortcut(window, () => store().toggleWorkspaceSidebar()), []);
  useEffect(() => {
    const host = asideRef.current?.closest<HTMLElement>(".study-workspace");
    if (!host) return;
    host.dataset.sidebarOpen = open ? "true" : "false";
    host.style.setProperty("--workspace-sidebar-width", `${width}px`);
    if (liveWidth !== null) host.dataset.sidebarResizing = "";
    else delete host.dataset.sidebarResizing;
    return () => {
      delete host.dataset.sidebarOpen;
      delete host.dataset.sidebarResizing;
      host.style.removeProperty("--workspace-sidebar-width");
    };
  }, [open, width, liveWidth]);

  const tree = explorerTree(config, props.allowedResourceIds);
  const badges = paneBadges(config);
  const scope: DropScope = {
    workspaceId,
    dockRoot: config.dockRoot,
    resources: config.resources,
    groups: config.groups ?? [],
  };
  const groups = config.groups ?? [];
  const filesAccepted = !readOnly && props.onAttachFiles !== undefined;

  const payload = (transfer: DataTransfer) => {
    if (transfer.types.includes(FOLDER_MIME)) {
      const folder = readFolderDrag(
        transferRecord(transfer, FOLDER_MIME, dragMemory.folder),
        scope,
      );
      return folder ? ({ kind: "folder", id: folder.groupId } as const) : undefined;
    }
    if (transfer.types.includes(RESOURCE_MIME)) {
      const drag = readResourceDrag(
        transferRecord(transfer, RESOURCE_MIME, dragMemory.resource),
        scope,
      );
      return drag ? ({ kind: "resource", id: drag.resourceId } as const) : undefined;
    }
    if (filesAccepted && transfer.types.includes("Files")) return { kind: "files" } as const;
    return undefined;
  };

  /** Over a row (of folder `folderId`) or a folder (rowId absent) or the root (folderId null). */
  const over = (event: DragEvent, folderId: string | null, row?: WorkspaceResource) => {
    if (readOnly) return;
    const held = payload(event.dataTransfer);
    if (!held) return;
    event.stopPropagation();
    if (held.kind === "folder" && folderId !== null && isFolderWithin(groups, folderId, held.id)) {
      event.dataTransfer.dropEffect = "none";
      setIndicator(null);
      return;
    }
    event.preventDefault();
    event.dataTransfer.dropEffect = held.kind === "files" ? "copy" : "move";
    if (row && held.kind === "resource") {
      if (row.id === held.id) return setIndicator(null);
      const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
      const upper = event.clientY < rect.top + rect.height / 2;
      setIndicator({ rowId: row.id, place: upper ? "before" : "after" });
    } else setIndicator({ folderId });
  };

  const drop = (
    event: DragEvent,
    folderId: string | null,
    rows: readonly WorkspaceResource[],
    row?: WorkspaceResource,
  ) => {
    if (readOnly) return;
    const transfer = event.dataTransfer;
    const held = payload(transfer);
    if (!held) return;
    event.preventDefault();
    event.stopPropagation();
    setIndicator(null);
    clearDragMemory();
    if (held.kind === "folder") {
      if (folderId !== null && isFolderWithin(groups, folderId, held.id)) return;
      run(() => store().moveWorkspaceGroup(workspaceId, held.id, folderId));
    } else if (held.kind === "resource") {
      if (row?.id === held.id) return;
      const rect = row ? (event.currentTarget as HTMLElement).getBoundingClientRect() : undefined;
      const before =
        row && rect
          ? resourceDropPlace(rows, row.id, event.clientY < rect.top + rect.height / 2)
          : undefined;
      run(() => store().moveWorkspaceResource(workspaceId, held.id, folderId, before));
    } else {
      const files = [...transfer.files].filter(isImportableFile);
      if (files.length && props.onAttachFiles) {
        run(() => props.onAttachFiles!(files, folderId ?? undefined));
      }
    }
  };

  const saveName = (state: Naming, text: string) => {
    setNaming(null);
    if (state.kind === "canvas") run(() => store().createWorkspaceCanvas(workspaceId, text));
    else if (state.kind === "blockdoc")
      void createAndOpenBlockDocument(workspaceId, text).catch((e: unknown) =>
        onError(e instanceof Error ? e.message : "无法创建块文档"),
      );
    else if (state.kind === "folder")
      run(() => store().createWorkspaceGroup(workspaceId, text, state.parentId ?? null));
    else if (state.kind === "resource")
      run(() => store().renameWorkspaceResource(workspaceId, state.id, text));
    else if (state.kind === "rename-folder")
      run(() => store().renameWorkspaceGroup(workspaceId, state.id, text));
    else {
      const url = parseWebAddress(text);
      if (!url) return onError("请输入有效的公开网页地址");
      run(async () => {
        const resource: WorkspaceResource = {
          id: crypto.randomUUID(),
          kind: "web",
          url,
          label: new URL(url).hostname,
          createdAt: Date.now(),
        };
        await store().addWorkspaceResource(workspaceId, resource);
        await store().openResource(workspaceId, resource.id);
      });
    }
  };

  const field = (state: Naming, label: string, initial: string) => (
    <NameField
      label={label}
      initial={initial}
      onSave={(text) => saveName(state, text)}
      onCancel={() => setNaming(null)}
    />
  );

  const docOf = (r: WorkspaceResource) =>
    r.docId ? documents.find((d) => d.id === r.docId) : undefined;

  const row = (
    resource: WorkspaceResource,
    rows: readonly WorkspaceResource[],
    folderId: string | null,
    depth: number,
  ) => {
    const isCompanion = resource.kind === "companion";
    const renaming = naming?.kind === "resource" && naming.id === resource.id;
    const label = isCompanion ? COMPANION_LABEL : resource.label;
    const doc = docOf(resource) as (WorkspaceDocument & Record<string, unknown>) | undefined;
    const synced = doc?.syncState === "synced";
    const localOnly = resource.sourceLocalOnly === true || doc?.sourceLocalOnly === true;
    const tooLarge = (resource.sourceBytes ?? 0) > TOO_LARGE_BYTES;
    const mark = indicator?.rowId === resource.id ? indicator.place : undefined;
    return (
      <li
        key={resource.id}
        className={`ws-explorer-row${depth >= 4 ? " is-compact" : ""}`}
        data-workspace-resource=""
        data-dock-resource-id={resource.id}
        data-dock-resource-kind={isCompanion ? "companion-notes" : resource.kind}
        data-focused={badges.focusedResourceId === resource.id ? "true" : "false"}
        {...(mark ? { "data-insertion": mark } : {})}
        draggable={!readOnly && !renaming && confirming !== resource.id}
        onDragStart={(event) => {
          const record = { workspaceId, resourceId: resource.id };
          dragMemory.resource = record;
          event.dataTransfer.setData(RESOURCE_MIME, JSON.stringify(record));
          event.dataTransfer.effectAllowed = "copyMove";
        }}
        onDragEnd={clearDragMemory}
        onDragOver={(event) => over(event, folderId, resource)}
        onDrop={(event) => drop(event, folderId, rows, resource)}
      >
        {renaming ? (
          field(naming!, "重命名资料", resource.label)
        ) : (
          <button
            type="button"
            className="ws-explorer-open"
            onClick={() => run(() => store().openResource(workspaceId, resource.id))}
            onDoubleClick={() => {
              if (!readOnly && !isCompanion) setNaming({ kind: "resource", id: resource.id });
            }}
          >
            <span title={resourceTypeLabel(resource)}>
              <ResourceIcon kind={resource.kind} sourceType={resource.sourceType} />
            </span>
            <span className="ws-explorer-label">{label}</span>
            {resource.kind === "pdf" && (doc?.pageCount ?? 0) > 0 ? (
              <span className="ws-explorer-pages">{doc!.pageCount}p</span>
            ) : null}
            {doc && synced ? <span className="ws-sync-dot" title="已同步" /> : null}
            {doc && !synced && doc.sourceSha256 ? (
              <span className="ws-sync-dot is-local" title="本地资料" />
            ) : null}
            {localOnly ? (
              <span className="ws-badge" title={tooLarge ? TOO_LARGE_TITLE : "文件仅保留在本机"}>
                仅本地
              </span>
            ) : null}
            {resource.externalSource ? (
              <span
                className="ws-badge"
                title={`${
                  resource.externalSource.label ||
                  (resource.externalSource.provider === "baidu" ? "百度网盘" : "WebDAV")
                } · ${resource.externalSource.path ?? ""}`}
              >
                {resource.externalSource.provider === "baidu" ? "网盘" : "WebDAV"}
              </span>
            ) : null}
            {(badges.labels.get(resource.id) ?? []).map((text) => (
              <span key={text} className="ws-pane-badge">
                {text}
              </span>
            ))}
          </button>
        )}
        {confirming === resource.id ? (
          <Confirm
            question="移除此资料？"
            onConfirm={() => {
              setConfirming(null);
              run(() => store().removeWorkspaceResource(workspaceId, resource.id));
            }}
            onCancel={() => setConfirming(null)}
          />
        ) : (
          <PopoverMenu
            label={`${label} 的操作`}
            align="end"
            closeOnSelect
            trigger={<MoreHorizontal size={14} aria-hidden="true" />}
          >
            {!readOnly && localOnly && !resource.externalSource && onUploadResource ? (
              <button
                type="button"
                data-menu-item=""
                disabled={tooLarge}
                {...(tooLarge ? { title: TOO_LARGE_TITLE } : {})}
                onClick={() => run(() => onUploadResource(resource.id))}
              >
                上传至云端
              </button>
            ) : null}
            <button
              type="button"
              data-menu-item=""
              onClick={() => run(() => store().openResourceBeside(workspaceId, resource.id))}
            >
              分屏打开
            </button>
            {share.item(resource)}
            {!readOnly && !isCompanion ? (
              <>
                <button
                  type="button"
                  data-menu-item=""
                  onClick={() => setNaming({ kind: "resource", id: resource.id })}
                >
                  重命名
                </button>
                <button type="button" data-menu-item="" onClick={() => setConfirming(resource.id)}>
                  移除资料
                </button>
              </>
            ) : null}
          </PopoverMenu>
        )}
      </li>
    );
  };

  const folder = (node: FolderNode): ReactNode => {
    const { group } = node;
    const collapsed = readOnly ? privateCollapsed.has(group.id) : group.collapsed === true;
    const namingChild = naming?.kind === "folder" && naming.parentId === group.id;
    const highlighted = indicator?.folderId === group.id && indicator.rowId === undefined;
    const mount = group.externalMount;
    const manageMounts = props.allowExternalFolderManagement ?? !readOnly;
    return (
      <li key={group.id}>
        <section
          aria-label={group.name}
          className={`ws-explorer-folder${highlighted ? " is-drop-target" : ""}`}
          data-workspace-folder={group.id}
          draggable={!readOnly}
          onDragStart={(event) => {
            event.stopPropagation();
            const record = { workspaceId, groupId: group.id };
            dragMemory.folder = record;
            event.dataTransfer.setData(FOLDER_MIME, JSON.stringify(record));
            event.dataTransfer.effectAllowed = "move";
          }}
          onDragEnd={clearDragMemory}
          onDragOver={(event) => over(event, group.id)}
          onDrop={(event) => drop(event, group.id, node.resources)}
        >
          <div className="ws-explorer-folder-row">
            {naming?.kind === "rename-folder" && naming.id === group.id ? (
              field(naming, "重命名文件夹", group.name)
            ) : (
              <button
                type="button"
                className="ws-explorer-open"
                aria-expanded={!collapsed}
                onClick={() => {
                  if (readOnly) {
                    setPrivateCollapsed((held) => {
                      const next = new Set(held);
                      if (!next.delete(group.id)) next.add(group.id);
                      return next;
                    });
                  } else run(() => store().toggleWorkspaceGroupCollapsed(workspaceId, group.id));
                }}
                onDoubleClick={() =>
                  !readOnly && setNaming({ kind: "rename-folder", id: group.id })
                }
              >
                {collapsed ? (
                  <ChevronRight size={13} aria-hidden="true" />
                ) : (
                  <ChevronDown size={13} aria-hidden="true" />
                )}
                {mount ? (
                  <Cloud size={14} aria-hidden="true" />
                ) : (
                  <Folder size={14} aria-hidden="true" />
                )}
                <span className="ws-explorer-label">{group.name}</span>
                {!mount || node.count > 0 ? (
                  <span className="ws-explorer-count">{node.count}</span>
                ) : null}
                {mount ? (
                  <span className="ws-badge">{mount.provider === "baidu" ? "网盘" : "WebDAV"}</span>
                ) : null}
              </button>
            )}
            {readOnly || (mount && !manageMounts) ? null : (
              <PopoverMenu
                label={`${group.name} 的操作`}
                align="end"
                closeOnSelect
                trigger={<MoreHorizontal size={14} aria-hidden="true" />}
              >
                {mount ? (
                  <>
                    <button
                      type="button"
                      data-menu-item=""
                      onClick={() => {
                        invalidateMountListing(mount, mount.remotePath);
                        setMountRefresh((m) =>
                          new Map(m).set(group.id, (m.get(group.id) ?? 0) + 1),
                        );
                      }}
                    >
                      刷新云盘目录
                    </button>
                    <button
                      type="button"
                      data-menu-item=""
                      onClick={() =>
                        run(() => store().unmountExternalFolder(workspaceId, group.id))
                      }
                    >
                      取消挂载
                    </button>
                  </>
                ) : null}
                <button
                  type="button"
                  data-menu-item=""
                  onClick={() => setNaming({ kind: "folder", parentId: group.id })}
                >
                  新建子文件夹
                </button>
                <button
                  type="button"
                  data-menu-item=""
                  onClick={() => setNaming({ kind: "rename-folder", id: group.id })}
                >
                  重命名文件夹
                </button>
                <button
                  type="button"
                  data-menu-item=""
                  onClick={() => setConfirming(`folder:${group.id}`)}
                >
                  删除文件夹
                </button>
              </PopoverMenu>
            )}
          </div>
          {confirming === `folder:${group.id}` ? (
            <Confirm
              question="删除文件夹？"
              onConfirm={() => {
                setConfirming(null);
                run(() => store().deleteWorkspaceGroup(workspaceId, group.id));
              }}
              onCancel={() => setConfirming(null)}
            />
          ) : null}
          {!collapsed || namingChild ? (
            <ul className="ws-explorer-list">
              {node.resources.map((r) => row(r, node.resources, group.id, node.depth + 1))}
              {mount ? (
                <li>
                  <MountedFolderTree
                    workspaceId={workspaceId}
                    config={config}
                    documents={props.documents}
                    groupId={group.id}
                    mount={mount}
                    expanded={!collapsed}
                    refreshKey={mountRefresh.get(group.id) ?? 0}
                    readOnly={readOnly}
                    onError={props.onError}
                    {...(props.onAttachFiles
                      ? {
                          onAttachFiles: (files, groupId, origins) =>
                            props.onAttachFiles!(files, groupId ?? undefined, origins) as Promise<
                              readonly WorkspaceResource[]
                            >,
                        }
                      : {})}
                  />
                </li>
              ) : null}
              {node.children.map(folder)}
              {namingChild ? <li>{field(naming!, "子文件夹名称", "")}</li> : null}
            </ul>
          ) : null}
        </section>
      </li>
    );
  };

  return (
    <aside
      ref={asideRef}
      id="workspace-explorer"
      aria-label="工作区资料"
      className="ws-explorer"
      hidden={!open}
      inert={!open}
      style={{ width }}
      onDragLeave={(event) => {
        const next = event.relatedTarget as Node | null;
        if (!next || !event.currentTarget.contains(next)) setIndicator(null);
      }}
    >
      {open && !readOnly ? (
        <div className="ws-explorer-header">
          <button type="button" title="新建画布" onClick={() => setNaming({ kind: "canvas" })}>
            <PenLine size={14} aria-hidden="true" />
            画布
          </button>
          <button type="button" title="新建块文档" onClick={() => setNaming({ kind: "blockdoc" })}>
            <SquareLibrary size={14} aria-hidden="true" />
            块文档
          </button>
          <PopoverMenu
            label="更多资料操作"
            align="end"
            closeOnSelect
            trigger={<MoreHorizontal size={14} aria-hidden="true" />}
          >
            <button type="button" data-menu-item="" onClick={() => setNaming({ kind: "web" })}>
              浏览器
            </button>
            <button type="button" data-menu-item="" onClick={() => setNaming({ kind: "folder" })}>
              新建文件夹
            </button>
            <button
              type="button"
              data-menu-item=""
              disabled={!props.onAttach}
              onClick={() => props.onAttach?.()}
            >
              导入资料
            </button>
            <button
              type="button"
              data-menu-item=""
              disabled={!props.onOpenExternalDrive}
              onClick={() => props.onOpenExternalDrive?.()}
            >
              从云盘挂载
            </button>
          </PopoverMenu>
        </div>
      ) : null}
      {naming?.kind === "canvas" ? field(naming, "画布名称", PRIMARY_CANVAS_LABEL) : null}
      {naming?.kind === "blockdoc" ? field(naming, "块文档名称", DEFAULT_BLOCK_DOC_LABEL) : null}
      {naming?.kind === "web" ? field(naming, "网页地址", "") : null}
      {naming?.kind === "folder" && naming.parentId === undefined
        ? field(naming, "文件夹名称", "")
        : null}
      <div
        className={`ws-explorer-root${indicator?.folderId === null ? " is-drop-target" : ""}`}
        onDragOver={(event) => over(event, null)}
        onDrop={(event) => drop(event, null, tree.rootResources)}
      >
        {tree.folders.length && tree.rootResources.length ? (
          <p className="ws-explorer-heading">根目录</p>
        ) : null}
        <ul className="ws-explorer-list" aria-label="根目录资料">
          {tree.rootResources.map((r) => row(r, tree.rootResources, null, 0))}
        </ul>
        <ul className="ws-explorer-list" aria-label="文件夹">
          {tree.folders.map(folder)}
        </ul>
      </div>
      <div
        role="separator"
        aria-label="调整资料栏宽度"
        aria-orientation="vertical"
        aria-valuemin={SIDEBAR_MIN}
        aria-valuemax={SIDEBAR_MAX}
        aria-valuenow={width}
        tabIndex={0}
        className="ws-explorer-sash"
        onKeyDown={(event) => {
          const next =
            event.key === "ArrowLeft"
              ? storedWidth - KEY_STEP
              : event.key === "ArrowRight"
                ? storedWidth + KEY_STEP
                : event.key === "Home"
                  ? SIDEBAR_MIN
                  : event.key === "End"
                    ? SIDEBAR_MAX
                    : undefined;
          if (next === undefined) return;
          event.preventDefault();
          store().setWorkspaceSidebarWidth(next);
        }}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          event.currentTarget.setPointerCapture(event.pointerId);
          const startX = event.clientX;
          const start = storedWidth;
          const element = event.currentTarget;
          const move = (e: PointerEvent) =>
            setLiveWidth(normaliseSidebarWidth(start + e.clientX - startX));
          const end = (commit: boolean) => (e: PointerEvent) => {
            element.removeEventListener("pointermove", move);
            element.removeEventListener("pointerup", up);
            element.removeEventListener("pointercancel", cancel);
            setLiveWidth(null);
            if (commit)
              store().setWorkspaceSidebarWidth(normaliseSidebarWidth(start + e.clientX - startX));
          };
          const up = end(true);
          const cancel = end(false);
          element.addEventListener("pointermove", move);
          element.addEventListener("pointerup", up);
          element.addEventListener("pointercancel", cancel);
        }}
      />
      {share.dialog}
    </aside>
  );
}
