// A guest's download of a shared workspace into a guest database in a real
// browser: Chromium decodes the gzip chunks, IndexedDB takes the rows.
import { createGuestDatabase } from "../../../db/database";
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

expose({ join });
void report(() => ({ ready: true }));
