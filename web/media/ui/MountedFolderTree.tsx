// The remote content of a mounted cloud folder inside the explorer: listed
// when expanded, subfolders on their first expansion; a file opens what the
// workspace already has of it, else is mounted (videos) or downloaded.
import { useEffect, useRef, useState } from "react";
import { useVelStore } from "../../store/useVelStore";
import type {
  ExternalMount,
  ExternalOrigin,
  ResolvedWorkspace,
  WorkspaceDocument,
  WorkspaceResource,
} from "../../workspace/model/types";
import { driveFileKind, driveOrigin, mountedVideoResource, normalPath } from "../model/driveItems";
import { driveErrorText } from "../model/driveWording";
import {
  downloadBaiduFile,
  downloadWebdavFile,
  type DriveItem,
  type DriveSettings,
} from "../model/integrations";
import { invalidateMountListing, mountListing, serverLister } from "../model/mountListings";

const MAX_DEPTH = 5;
const settingsNow = (): DriveSettings => useVelStore.getState().workspaceSettings;
const lister = serverLister(settingsNow);

export interface MountedFolderTreeProps {
  readonly workspaceId: string;
  readonly config: ResolvedWorkspace;
  readonly documents: readonly WorkspaceDocument[];
  readonly groupId: string;
  readonly mount: ExternalMount;
  readonly expanded: boolean;
  readonly refreshKey: number;
  readonly readOnly?: boolean;
  readonly allowFileMaterialization?: boolean;
  readonly onAttachFiles?: (
    files: readonly File[],
    groupId: string | null,
    origins: readonly ExternalOrigin[],
  ) => Promise<readonly WorkspaceResource[]>;
  readonly onError: (message: string) => void;
}

type Listing = { items?: DriveItem[]; error?: string };

interface Origin {
  readonly provider: string;
  readonly connectionId?: string;
  readonly fsId?: string | number;
  readonly path?: string;
  readonly remotePath?: string;
}

/** Whether a resource or document came from this drive file. */
function sameFile(mount: ExternalMount, item: DriveItem, origin: Origin | undefined): boolean {
  if (!origin || origin.provider !== mount.provider) return false;
  if ((origin.connectionId ?? "") !== (mount.connectionId ?? "")) return false;
  if (mount.provider === "baidu" && origin.fsId !== undefined && origin.fsId !== "")
    return String(origin.fsId) === item.id;
  const path = origin.remotePath ?? origin.path;
  return path !== undefined && normalPath(path) === normalPath(item.path);
}

export function MountedFolderTree(props: MountedFolderTreeProps) {
  const { mount, expanded, refreshKey } = props;
  const [listings, setListings] = useState<ReadonlyMap<string, Listing>>(new Map());
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const root = normalPath(mount.remotePath);

  const load = (path: string, fresh: boolean) => {
    setListings((m) => new Map(m).set(path, {}));
    mountListing(mount, path, lister, fresh).then(
      (items) => setListings((m) => new Map(m).set(path, { items })),
      (e: unknown) =>
        setListings((m) =>
          new Map(m).set(path, {
            error: e instanceof Error && e.message ? e.message : "无法读取云盘目录",
          }),
        ),
    );
  };
  const loadRef = useRef(load);
  useEffect(() => {
    loadRef.current = load;
  });

  // The root lists on expansion; a rising refresh key lists it and its open folders anew.
  const lastRefresh = useRef(refreshKey);
  useEffect(() => {
    if (!expanded) return;
    const refreshed = refreshKey !== lastRefresh.current;
    lastRefresh.current = refreshKey;
    if (refreshed) invalidateMountListing(mount, root);
    loadRef.current(root, refreshed);
    if (refreshed) for (const path of open) loadRef.current(path, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [expanded, refreshKey, root, mount.provider, mount.connectionId]);

  const existing = (item: DriveItem) =>
    props.config.resources.find((r) =>
      sameFile(mount, item, (r.externalSource ?? r.externalOrigin) as Origin | undefined),
    );
  const existingDoc = (item: DriveItem) =>
    props.documents.find((d) =>
      sameFile(mount, item, (d as { externalOrigin?: Origin }).externalOrigin),
    );

  const openFile = async (item: DriveItem) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    const store = useVelStore.getState();
    try {
      const found = existing(item);
      if (found) return void (await store.openResource(props.workspaceId, found.id));
      if (driveFileKind(item.name) === "video") {
        const resource = mountedVideoResource(item, mount, props.groupId);
        await store.updateWorkspace(props.workspaceId, (c) => ({
          ...c,
          resources: [...c.resources, resource],
        }));
        return void (await store.openResource(props.workspaceId, resource.id));
      }
      if (!props.onAttachFiles) return props.onError("当前工作区无法导入云盘文件");
      const file =
        mount.provider === "baidu"
          ? await downloadBaiduFile(settingsNow(), item.id, item.name, { size: item.size })
          : await downloadWebdavFile(
              settingsNow(),
              mount.connectionId ?? "",
              item.path,
              item.name,
              { size: item.size },
            );
      const origin = driveOrigin(item, mount);
      const [first] = await props.onAttachFiles([file], props.groupId, [origin]);
      if (!first) return props.onError("无法导入云盘文件");
      await store.openResource(props.workspaceId, first.id);
    } catch (e) {
      props.onError(driveErrorText(e, "无法打开云盘文件"));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const materialise = !props.readOnly && props.allowFileMaterialization !== false;

  const folder = (path: string, depth: number) => {
    const listing = listings.get(path);
    if (!listing || (!listing.items && !listing.error))
      return <p className="ws-explorer-remote-note">正在读取目录…</p>;
    if (listing.error)
      return (
        <div className="ws-explorer-remote-note" role="alert">
          <span>{listing.error}</span>
          <button type="button" onClick={() => load(path, true)}>
            重试读取云盘目录
          </button>
        </div>
      );
    if (!listing.items!.length)
      return <p className="ws-explorer-remote-note">暂无可解析的文档或视频</p>;
    return (
      <ul className="ws-explorer-list" aria-label={`云盘目录 ${path}`}>
        {listing.items!.map((item) => {
          if (item.is_dir) {
            const isOpen = open.has(item.path);
            return (
              <li key={item.id}>
                <button
                  type="button"
                  className="ws-explorer-open"
                  aria-expanded={isOpen}
                  onClick={() => {
                    setOpen((s) => {
                      const next = new Set(s);
                      if (!next.delete(item.path)) next.add(item.path);
                      return next;
                    });
                    if (!isOpen && !listings.get(item.path)?.items) load(item.path, false);
                  }}
                >
                  <span className="ws-explorer-label">{item.name}</span>
                </button>
                {isOpen && depth + 1 < MAX_DEPTH ? folder(item.path, depth + 1) : null}
              </li>
            );
          }
          const have = existing(item) ?? existingDoc(item);
          return (
            <li key={item.id}>
              <button
                type="button"
                className="ws-explorer-open"
                disabled={busy || (!have && !materialise)}
                onClick={() => void openFile(item)}
              >
                <span className="ws-explorer-label">{item.name}</span>
                <span className="ws-badge">{have ? "已缓存" : "仅云端"}</span>
              </button>
            </li>
          );
        })}
      </ul>
    );
  };

  return expanded ? <div className="ws-explorer-remote">{folder(root, 0)}</div> : null;
}
