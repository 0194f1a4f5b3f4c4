// A guest's download of a shared workspace into a guest database in a real
// browser: Chromium decodes the gzip chunks, IndexedDB takes the rows.
import {
  createGuestDatabase,
  deleteAbandonedGuestDatabases,
  type GuestDatabase,
} from "../../../db/database";
import { GuestHydration, applyShareBootstrap } from "../../../collab/model/guestBootstrap";
import { downloadSharedWorkspace } from "../../../collab/model/shareDownload";
import { expose, report } from "./report";

async function join(serverUrl: string, token: string) {
  const guest = await createGuestDatabase();
  try {
    let hydration: GuestHydration | null = null;
    const targets: string[] = [];
    const result = await downloadSharedWorkspace(serverUrl, token, null, null, {
      onSnapshot: async (bootstrap) => {
        await applyShareBootstrap(guest.db, bootstrap, false);
        hydration = new GuestHydration(guest.db, bootstrap.share.workspaceId);
      },
      onTarget: async (target) => {
        targets.push(target.targetId);
        await hydration!.hydrateTargetChunk(target);
      },
    });
    const strokes = await guest.db.strokes.toArray();
    return {
      ...result,
      targets,
      strokes: strokes.map((s) => `${String(s.id)}@${String(s.targetId)}`).sort(),
      points: strokes.map((s) => (s.points as unknown[]).length),
    };
  } finally {
    await guest.dispose();
  }
}

const kept: GuestDatabase[] = [];

/** Opens a guest database and keeps it, as a tab in a shared session does. */
async function openGuest(): Promise<string> {
  const guest = await createGuestDatabase();
  kept.push(guest);
  return guest.db.name;
}

const guestNames = async () =>
  (await indexedDB.databases())
    .map((d) => d.name ?? "")
    .filter((n) => n.startsWith("VeltoGuest-"))
    .sort();

/** Writes into the kept guest database and counts its strokes. */
async function useGuest(): Promise<number> {
  const db = kept[0]!.db;
  await db.strokes.put({ id: "still-here", targetId: "board:x" });
  return db.strokes.count();
}

expose({ join, openGuest, sweep: deleteAbandonedGuestDatabases, guestNames, useGuest });
void report(() => ({ ready: true }));
