// The page's own view state of workspaces: the reader's page per document,
// the camera of each canvas surface (local storage) and a guest's private dock
// layouts (session storage). One of each per page, made on first use.
import {
  createCameraStore,
  createLivePageStore,
  type CameraStore,
  type LivePageStore,
  type StorageLike,
} from "../../workspace/model/viewStores";
import { createGuestLayoutStore, type GuestLayoutStore } from "../../workspace/model/guestLayout";

function browserStorage(kind: "localStorage" | "sessionStorage"): StorageLike | null {
  try {
    return (globalThis as Partial<Record<typeof kind, StorageLike>>)[kind] ?? null;
  } catch {
    // Storage can be switched off; the stores then live in memory only.
    return null;
  }
}

let cameras: CameraStore | null = null;
let livePages: LivePageStore | null = null;
let guestLayouts: GuestLayoutStore | null = null;

export function cameraStore(): CameraStore {
  return (cameras ??= createCameraStore(browserStorage("localStorage")));
}

export function livePageStore(): LivePageStore {
  return (livePages ??= createLivePageStore());
}

export function guestLayoutStore(): GuestLayoutStore {
  return (guestLayouts ??= createGuestLayoutStore(browserStorage("sessionStorage")));
}
