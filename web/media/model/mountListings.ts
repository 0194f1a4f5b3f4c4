// Listings of mounted cloud folders, shared by every mounted-folder tree of
// the page: one request per folder at a time, kept until refreshed. A listing
// that comes back after its folder was refreshed is shown but not kept.
import { browsableItems, listingKey, normalPath } from "./driveItems";
import {
  listBaiduFiles,
  listWebdavFiles,
  type DriveItem,
  type DriveProvider,
  type DriveSettings,
} from "./integrations";

export interface MountRef {
  readonly provider: DriveProvider;
  readonly connectionId?: string;
  readonly remotePath: string;
}

export type FolderLister = (mount: MountRef, path: string) => Promise<readonly DriveItem[]>;

const cache = new Map<string, DriveItem[]>();
const pending = new Map<string, Promise<DriveItem[]>>();
const generations = new Map<string, number>();

const keyOf = (mount: MountRef, path: string) =>
  listingKey(mount.provider, mount.connectionId ?? "", path);

/** The server's listing of a drive folder. */
export function serverLister(settings: () => DriveSettings): FolderLister {
  return async (mount, path) =>
    mount.provider === "baidu"
      ? (await listBaiduFiles(settings(), { dir: path })).items
      : (await listWebdavFiles(settings(), mount.connectionId ?? "", path)).items;
}

export function mountListing(
  mount: MountRef,
  path: string,
  list: FolderLister,
  fresh = false,
): Promise<DriveItem[]> {
  const key = keyOf(mount, path);
  if (!fresh) {
    const cached = cache.get(key);
    if (cached) return Promise.resolve(cached);
    const joined = pending.get(key);
    if (joined) return joined;
  }
  const generation = generations.get(key) ?? 0;
  const request = list(mount, normalPath(path)).then((items) => browsableItems(items));
  pending.set(key, request);
  const settle = () => {
    if (pending.get(key) === request) pending.delete(key);
  };
  request.then((items) => {
    settle();
    if ((generations.get(key) ?? 0) === generation) cache.set(key, items);
  }, settle);
  return request;
}

/** Forgets the listings of a folder and everything below it on that drive. */
export function invalidateMountListing(mount: MountRef, path: string): void {
  const base = keyOf(mount, path);
  const below = base.endsWith("/") ? base : `${base}/`;
  const hit = (key: string) => key === base || key.startsWith(below);
  for (const key of new Set([...cache.keys(), ...pending.keys(), base])) {
    if (!hit(key)) continue;
    cache.delete(key);
    pending.delete(key);
    generations.set(key, (generations.get(key) ?? 0) + 1);
  }
}
