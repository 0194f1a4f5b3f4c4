// The owner's room from the main screen: two browser profiles of one account
// open a workspace that has a share link; a stroke drawn on one reaches the
// other through the room before either runs a sync, and a rotated link
// brings the room back for the same share.
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { newTierContext } from "./support/tiers.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const {
  control,
  openApp,
  signInBySms,
  until,
  openWorkspaceCard,
  draw,
  inkAround,
  strokeIds,
  startSharedWorkspace,
} = ownerDevices(standIn);

test(
  "a stroke on one device of the owner paints on the other through the room, before any sync run",
  async ({ browser, context, tier, pageErrors }) => {
    const account = `owner-${tier}`;
    const phone = tier === "full" ? "13900139001" : "13900139002";
    const name = tier === "full" ? "沈周" : "宋晴";
    const { a, shareId, token } = await startSharedWorkspace(context, { account, phone, name });

    const otherContext = await newTierContext(browser, tier);
    otherContext.on("page", (page) => page.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const b = await openApp(otherContext);
      await signInBySms(b, phone, name);
      await openWorkspaceCard(b);
      await until(b, "the workspace downloaded", async () => (await strokeIds(b)).length === 1);
      await openWorkspaceCard(a);
      const joined = async () =>
        (await control("room/state", { shareId })).participants?.length ?? 0;
      await until(a, "both devices in the room", async () => (await joined()) === 2);

      // From here no sync run can carry anything: the server refuses every push and pull.
      await standIn.addFault({ path: "/api/sync/ops", status: 503, times: 100_000 });
      const spot = { x: 300, y: 260 };
      const inkBefore = await inkAround(b, spot);
      await draw(a, spot);
      await until(a, "A's stroke stored", async () => (await strokeIds(a)).length === 2);
      await until(b, "A's stroke on B", async () => (await strokeIds(b)).length === 2);
      assert.deepEqual(await strokeIds(b), await strokeIds(a));
      await until(
        b,
        "A's stroke painted on B",
        async () => (await inkAround(b, spot)) > inkBefore + 20,
      );

      // B's stroke comes back the same way.
      const back = { x: 300, y: 420 };
      const inkA = await inkAround(a, back);
      await draw(b, back);
      await until(a, "B's stroke painted on A", async () => (await inkAround(a, back)) > inkA + 20);

      // A rotated link closes the room with "rotated"; the owner's room mounts again.
      const events = async () => (await control("room/state", { shareId })).events ?? [];
      const joinsBefore = (await events()).filter((e) => e.event === "join").length;
      await control("room/rotate", { shareId, token: `${token}-rotated` });
      await until(
        a,
        "the rooms mounted again",
        async () => (await events()).filter((e) => e.event === "join").length >= joinsBefore + 2,
      );
    } finally {
      await standIn.control("faults", { method: "DELETE" });
      await otherContext.close();
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000, signIn: true },
);
