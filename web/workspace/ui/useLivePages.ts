// The reader's page per document as a view sees it: re-renders when a reader
// in this page reports another page.
import { useSyncExternalStore } from "react";
import { livePageStore } from "../../store/slices/workspaceViewState";

export function useLivePages(): ReadonlyMap<string, number> {
  const store = livePageStore();
  return useSyncExternalStore(store.subscribe, store.read, store.read);
}
