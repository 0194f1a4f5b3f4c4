// A signed-in user who joins somebody's shared workspace from the library's
// "加入协作" and goes back: his own library, open tab and account are as
// they were, the shared workspace never reached his database, and the guest
// database is gone.
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { newTierContext } from "./support/tiers.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const { control, openApp, signInBySms, readTable, until, canvasOf, draw, strokeIds, watchToken } =
  ownerDevices(standIn);
const PASSWORD = "离开时带走";

/** A signed-in account with a workspace of one stroke; answers the page and its token. */
async function withWorkspace(context, account, phone, name) {
  await control("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
  const page = await openApp(context);
  const seen = watchToken(page);
  await signInBySms(page, phone, name);
  await page.getByRole("button", { name: "新建工作区" }).first().click();
  await canvasOf(page).waitFor();
  await draw(page, { x: 120, y: 140 });
  await until(page, "the first stroke stored", async () => (await strokeIds(page)).length === 1);
  return { page, seen };
}

const guestDatabases = (page) =>
  page.evaluate(async () =>
    (await indexedDB.databases()).map((d) => d.name).filter((n) => n.startsWith("VeltoGuest-")),
  );

/** The open tabs the shell keeps for the next start. */
const storedTabs = async (page) =>
  (await readTable(page, "kv")).find((row) => row.key === "workspace-session")?.value?.openTabIds ??
  [];

test(
  "going back from a joined room gives the user his own library, tab and account again",
  async ({ browser, context, tier, pageErrors }) => {
    const suffix = tier === "full" ? "1" : "2";
    const owner = await withWorkspace(
      context,
      `leave-owner-${tier}`,
      `1390014100${suffix}`,
      "房东",
    );
    const sharedId = (await readTable(owner.page, "documents")).find((d) => d.workspace)?.id;
    const policy = await fetch(
      `${standIn.url}/api/workspaces/${encodeURIComponent(sharedId)}/share-policy`,
      {
        method: "PUT",
        headers: {
          Authorization: `Bearer ${owner.seen.token}`,
          "Content-Type": "application/json",
          "X-Requested-With": "Velto",
        },
        body: JSON.stringify({
          link_access: "public_view",
          allow_fork_export: true,
          protect_owner_layer: false,
          expires_at: null,
          password: PASSWORD,
        }),
      },
    ).then((r) => r.json());
    const link = `${standIn.url}/s/${encodeURIComponent(policy.share_token)}`;

    const userContext = await newTierContext(browser, tier);
    userContext.on("page", (p) => p.on("pageerror", (err) => pageErrors.push(err)));
    try {
      const name = tier === "full" ? "回家" : "归来";
      const user = await withWorkspace(
        userContext,
        `leave-user-${tier}`,
        `1390014200${suffix}`,
        name,
      );
      const page = user.page;
      const ownId = (await readTable(page, "documents")).find((d) => d.workspace)?.id;
      await page.getByRole("button", { name: "返回书架" }).click();
      await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
      await until(page, "the tab kept", async () => (await storedTabs(page)).includes(ownId));
      const before = {
        documents: (await readTable(page, "documents")).map((d) => d.id).sort(),
        strokes: await strokeIds(page),
        tabs: await storedTabs(page),
      };

      await page.getByRole("button", { name: "加入协作", exact: true }).click();
      await page.getByLabel("协作或工作区链接").fill(link);
      await page.getByRole("button", { name: "打开", exact: true }).click();
      await page.locator(".vel-guest-card").getByText("密码保护").waitFor();
      await page.getByLabel("昵称").fill(name);
      await page.getByLabel("输入访问密码").fill(PASSWORD);
      await page.getByRole("button", { name: "进入协作房间" }).click();
      await canvasOf(page).waitFor();
      assert.equal((await guestDatabases(page)).length, 1, "the room's own database");

      // The browser's back button leaves the room.
      await page.goBack();
      await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
      await until(
        page,
        "the guest database gone",
        async () => (await guestDatabases(page)).length === 0,
      );
      await page.getByRole("button", { name: `账户 ${name}` }).waitFor();
      assert.deepEqual(
        {
          documents: (await readTable(page, "documents")).map((d) => d.id).sort(),
          strokes: await strokeIds(page),
          tabs: await storedTabs(page),
        },
        before,
        "his own database as before, without the shared workspace",
      );
      assert.ok(!before.documents.includes(sharedId));
      // His own workspace opens from its card with its stroke.
      await page
        .getByRole("button", { name: /^打开 未命名工作区/ })
        .first()
        .click();
      await canvasOf(page).waitFor();
      assert.equal(new URL(page.url()).pathname, `/w/${ownId}`);
    } finally {
      await userContext.close();
    }
  },
  { tiers: BOTH_TIERS, timeoutMs: 240_000, signIn: true },
);
