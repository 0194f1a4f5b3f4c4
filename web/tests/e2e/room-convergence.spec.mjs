// Three devices of the owner in one shared workspace, from the main screen:
// a schedule drawn by fast-check (seeds pinned) interleaves strokes, undone
// strokes and the room's faults (dropped, delayed, swapped, doubled messages,
// cut connections). With the faults off and one sync run on each device,
// every board and the server hold the same strokes, none stored twice.
import fc from "fast-check";
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { newTierContext } from "./support/tiers.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const {
  control,
  openApp,
  signInBySms,
  until,
  canvasOf,
  openWorkspaceCard,
  draw,
  strokeIds,
  syncOnce,
  startSharedWorkspace,
} = ownerDevices(standIn);

const PINNED_SEEDS = [20261228, 46];
const FAULTS = {
  drop: { drop: 0.3 },
  delay: { delayMs: 120 },
  reorder: { reorder: true },
  duplicate: { duplicate: true },
  disconnect: { disconnectAfter: 3 },
};
const STEPS = [
  ...["draw", "draw", "undo"].flatMap((kind) => [0, 1, 2].map((device) => ({ kind, device }))),
  ...Object.keys(FAULTS).map((fault) => ({ kind: "fault", fault })),
  { kind: "calm" },
];

test(
  "three owner devices converge through the room's faults and one sync run each",
  async ({ browser, context, tier, pageErrors }) => {
    const account = `converge-${tier}`;
    const phone = tier === "full" ? "13700137001" : "13700137002";
    const name = tier === "full" ? "顾遥" : "叶舟";
    const { a, shareId } = await startSharedWorkspace(context, { account, phone, name });

    const others = [await newTierContext(browser, tier), await newTierContext(browser, tier)];
    for (const c of others) c.on("page", (p) => p.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const devices = [a];
      for (const c of others) {
        const page = await openApp(c);
        await signInBySms(page, phone, name);
        await openWorkspaceCard(page);
        await until(page, "the download", async () => (await strokeIds(page)).length === 1);
        devices.push(page);
      }
      await openWorkspaceCard(a);
      const inRoom = async () =>
        (await control("room/state", { shareId })).participants?.length ?? 0;
      await until(a, "three devices in the room", async () => (await inRoom()) === 3);

      const seed = PINNED_SEEDS[tier === "full" ? 0 : 1];
      const [schedule] = fc.sample(
        fc.array(fc.constantFrom(...STEPS), { minLength: 10, maxLength: 14 }),
        {
          seed,
          numRuns: 1,
        },
      );
      let drawn = 0;
      for (const step of schedule) {
        if (step.kind === "fault")
          await control("room/switches", { shareId, switches: { ...FAULTS[step.fault], seed } });
        else if (step.kind === "calm") await standIn.control("room/switches", { method: "DELETE" });
        else {
          const page = devices[step.device];
          if (!(await canvasOf(page).isVisible())) await openWorkspaceCard(page);
          if (step.kind === "draw") {
            drawn += 1;
            await draw(page, { x: 80 + (drawn % 7) * 70, y: 180 + (drawn % 5) * 60 });
          } else await page.keyboard.press("Control+z");
        }
        await a.waitForTimeout(120);
      }
      assert.ok(drawn >= 3, `the schedule draws: ${JSON.stringify(schedule)}`);
      await standIn.control("room/switches", { method: "DELETE" });
      await a.waitForTimeout(800);
      const names = ["A", "B", "C"];
      for (const [i, page] of devices.entries())
        await syncOnce(page, name).catch((e) => {
          throw new Error(`${names[i]}: ${e.message}`);
        });
      const server = await control("sync/state", { accountId: account });
      const onServer = Object.keys(server.state.strokes ?? {}).sort();
      assert.ok(onServer.length >= 1 && onServer.length <= drawn + 1, `server: ${onServer.length}`);
      for (const [i, page] of devices.entries()) {
        await openWorkspaceCard(page);
        await until(page, `${names[i]} to hold the server's strokes`, async () => {
          const ids = await strokeIds(page);
          return ids.length === onServer.length && ids.every((id, k) => id === onServer[k]);
        }).catch(() => {});
        assert.deepEqual(
          await strokeIds(page),
          onServer,
          `${names[i]} equals the server (seed ${seed})`,
        );
      }
      assert.equal(new Set(server.opIds).size, server.opIds.length, "no opId stored twice");
      assert.deepEqual(pageErrors.map(String), []);
    } finally {
      await standIn.control("room/switches", { method: "DELETE" });
      for (const c of others) await c.close();
    }
  },
  { signIn: true, timeoutMs: 300_000, tiers: BOTH_TIERS },
);
