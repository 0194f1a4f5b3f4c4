// A copy saved from a shared page of its own: the page's guest room is left,
// so the user's own database is current again; the copy is pulled into it,
// and only then does the main shell open it as the selected tab (a copy not
// yet pulled would be missing from the library there).
import { buildRoute } from "../platform/routes";
import { runSync } from "./screenSync";

export interface SavedCopySeams {
  readonly leaveGuestRoom: () => Promise<void>;
  /** A full sync run of the user's account; the failure text, or null. */
  readonly sync: () => Promise<string | null>;
  /** Loads the main shell at an address. */
  readonly open: (path: string) => void;
}

export const copyNotPulled = (reason: string) =>
  `副本已另存到云端，但暂未同步到本机：${reason.replace(/[。.]+$/, "")}。请稍后在书架中同步。`;

const defaultSeams: SavedCopySeams = {
  leaveGuestRoom: () =>
    import("../store/collab/collabBridge").then((m) => m.leaveActiveGuestRoom()),
  sync: () => runSync(true),
  open: (path) => window.location.assign(path),
};

/** Resolves with the failure text when the copy could not be pulled, else opens it. */
export async function openSavedCopyOnItsPage(
  workspaceId: string,
  seams: SavedCopySeams = defaultSeams,
): Promise<string | null> {
  await seams.leaveGuestRoom();
  const failure = await seams.sync();
  if (failure) return copyNotPulled(failure);
  seams.open(buildRoute({ kind: "workspace", workspaceId }));
  return null;
}
