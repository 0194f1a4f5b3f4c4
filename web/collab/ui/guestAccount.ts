// The guest room module (loaded on demand) and the guest's own account as
// the landing uses it: the settings stashed when the guest room was entered,
// else the store's, else those stored on this device.
import { mainDatabase } from "../../db/database";
import { SETTINGS_KV_KEY } from "../../store/appSettings";
import { loadSettings } from "../../store/settingsMigration";
import { useVelStore } from "../../store/useVelStore";
import type { AccountSettingsLike } from "../model/guestLanding";
import { useCollabStore } from "../model/useCollabStore";
import type { GuestRoomOptions, LandingGuestRoom } from "./landingController";

export interface GuestRoomModule {
  prepareGuestCollabRoom(options: GuestRoomOptions): Promise<LandingGuestRoom>;
  leaveActiveGuestRoom(): Promise<void>;
  getGuestRoomAccountSettings(): AccountSettingsLike | null | undefined;
}

export const loadGuestRoomModule = (): Promise<GuestRoomModule> =>
  import("../../store/collab/collabBridge");

/** The settings record kept on this device (the main database), when there is one. */
async function storedAccountSettings(): Promise<AccountSettingsLike | null> {
  try {
    const row = await mainDatabase().kv.get(SETTINGS_KV_KEY);
    return row ? loadSettings(row.value).workspaceSettings : null;
  } catch {
    return null;
  }
}

/** The account the guest signed in with outside the room; the store is the guest's inside it. */
export async function guestAccountSettings(
  load: () => Promise<Pick<GuestRoomModule, "getGuestRoomAccountSettings">> = loadGuestRoomModule,
): Promise<AccountSettingsLike | null> {
  const stash = (await load()).getGuestRoomAccountSettings?.();
  if (stash) return stash;
  if (useCollabStore.getState().mode !== "guest") {
    const s = useVelStore.getState();
    if (s.hydrated) return s.workspaceSettings;
  }
  return storedAccountSettings();
}
