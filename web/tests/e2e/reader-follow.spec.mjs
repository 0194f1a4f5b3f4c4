// Following the owner in a scrolling reader, from the main screen: the owner
// reads a PDF or a DOCX of his shared workspace, a guest joins by the link,
// opens the same document and follows him; his scroll to a page brings the
// guest's reader to that page, painted in view, until the guest's own wheel
// pauses following, after which the owner's scrolls leave the guest where
// it is until it goes back to his view.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PDFDocument, rgb } from "pdf-lib";
import { assert, test, BOTH_TIERS } from "./harness.mjs";
import { ownerDevices } from "./support/ownerDevices.mjs";
import { screenPixels } from "./support/screenPixels.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { newTierContext } from "./support/tiers.mjs";

const standIn = await startStandIn(["--web-root", "build/web", "--token", "unused-token"]);
const { control, openApp, signInBySms, readTable, until, canvasOf, syncOnce, openToGuests } =
  ownerDevices(standIn);

// One colour per page, so the page in view can be told by its pixels.
const COLOURS = ["d62828", "2a9d8f", "264653", "e9c46a", "8338ec", "fb8500"];
const rgbOf = (hex) => [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));

async function colourPdf() {
  const doc = await PDFDocument.create();
  for (const hex of COLOURS) {
    const page = doc.addPage([595, 842]);
    const [r, g, b] = rgbOf(hex).map((c) => c / 255);
    page.drawRectangle({ x: 0, y: 0, width: 595, height: 842, color: rgb(r, g, b) });
  }
  return Buffer.from(await doc.save());
}

/** A DOCX of one picture per page in the same colours, written by python-docx. */
function colourDocx() {
  const dir = mkdtempSync(join(tmpdir(), "velto-reader-follow-"));
  try {
    const file = join(dir, "色页.docx");
    execFileSync("/usr/bin/python3", [
      "web/tests/e2e/support/colour_pages_docx.py",
      file,
      ...COLOURS,
    ]);
    return readFileSync(file);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const pageBoxValue = async (page) =>
  Number(await page.locator(".pdf-page-box input").first().inputValue());
const statusPillPage = async (page) =>
  Number(/^第 (\d+) \//.exec(await page.locator(".docx-status-pill").first().innerText())?.[1]);

const READERS = [
  {
    kind: "PDF",
    file: async () => ({
      name: "色页.pdf",
      mimeType: "application/pdf",
      buffer: await colourPdf(),
    }),
    viewport: ".pdf-viewport",
    frame: ".pdf-page-frame",
    shownPage: pageBoxValue,
  },
  {
    kind: "DOCX",
    file: async () => ({
      name: "色页.docx",
      mimeType: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      buffer: colourDocx(),
    }),
    viewport: ".docx-viewport",
    frame: ".docx-page-frame",
    shownPage: statusPillPage,
  },
];

/** Where the reader's view stands: its scroll, its page's frame and the view's middle in it. */
function viewOf(page, reader) {
  return page
    .locator(reader.viewport)
    .first()
    .evaluate((el, frameClass) => {
      const box = el.getBoundingClientRect();
      const middle = box.top + el.clientHeight / 2;
      const frame = [...el.querySelectorAll(frameClass)].find((f) => {
        const r = f.getBoundingClientRect();
        return r.top <= middle && r.bottom > middle;
      });
      const r = frame?.getBoundingClientRect();
      return {
        scrollTop: el.scrollTop,
        centre: { x: box.left + el.clientWidth / 2, y: middle },
        page: frame ? Number(frame.dataset.page) : null,
        ratio: r ? (middle - r.top) / r.height : null,
      };
    }, reader.frame);
}

/** The mean colour of a small square of the screen around a point. */
async function colourAt(page, { x, y }) {
  const { data } = await screenPixels(page, { x: x - 6, y: y - 6, width: 12, height: 12 });
  const sum = [0, 0, 0];
  for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) sum[c] += data[i + c];
  return sum.map((s) => Math.round(s / (data.length / 4)));
}

const near = (a, b) => a.reduce((d, v, i) => d + Math.abs(v - b[i]), 0) <= 30;

/** The page in view, by the reader's own indicator, its frame and its pixels. */
async function shows(page, reader, n) {
  if ((await reader.shownPage(page)) !== n) return false;
  const view = await viewOf(page, reader);
  return view.page === n && near(await colourAt(page, view.centre), rgbOf(COLOURS[n - 1]));
}

/** The owner turns the wheel over his reader until page `n` stands in its middle. */
async function ownerWheelsTo(owner, reader, n) {
  const { centre } = await viewOf(owner, reader);
  await owner.mouse.move(centre.x, centre.y);
  const step = (await reader.shownPage(owner)) < n ? 240 : -240;
  for (let i = 0; i < 80 && !(await shows(owner, reader, n)); i++) {
    await owner.mouse.wheel(0, step);
    await owner.waitForTimeout(80);
  }
  await until(owner, `the owner's page ${n} in view`, () => shows(owner, reader, n));
}

/** The owner wheels until the top of page `n` stands `into` pixels above his view's middle. */
async function ownerWheelsAbovePage(owner, reader, n, into) {
  const offset = () =>
    owner
      .locator(reader.viewport)
      .first()
      .evaluate(
        (el, [frameClass, n]) => {
          const frame = el.querySelector(`${frameClass}[data-page="${n}"]`);
          if (!frame) return null;
          return (
            el.getBoundingClientRect().top + el.clientHeight / 2 - frame.getBoundingClientRect().top
          );
        },
        [reader.frame, n],
      );
  for (let i = 0; i < 8; i++) {
    const now = await offset();
    if (now !== null && Math.abs(now - into) <= 2) return;
    await owner.mouse.wheel(0, now === null ? 240 : into - now);
    await settled(owner, reader);
  }
  assert.fail(`the owner's view stands ${await offset()} pixels into page ${n}`);
}

/** The guest's view middle stands in the owner's page at the same place in it. */
async function sameSpot(guest, owner, reader, n) {
  await until(guest, `the guest's view in page ${n}`, async () => {
    const [mine, his] = [await viewOf(guest, reader), await viewOf(owner, reader)];
    return mine.page === n && his.page === n && Math.abs(mine.ratio - his.ratio) < 0.01;
  });
}

/** Waits until the scroller has kept still for a few frames; answers its scroll. */
async function settled(page, reader) {
  let last = -1;
  let same = 0;
  await until(page, "the reader to settle", async () => {
    const { scrollTop } = await viewOf(page, reader);
    same = scrollTop === last ? same + 1 : 0;
    last = scrollTop;
    return same >= 4;
  });
  return last;
}

for (const [i, reader] of READERS.entries()) {
  test(
    `a guest following the owner in the ${reader.kind} reader goes to his page until its own wheel pauses following`,
    async ({ browser, context, tier, pageErrors }) => {
      const account = `rf-${reader.kind}-${tier}`;
      const phone = `1390014${tier === "full" ? 1 : 2}0${i}1`;
      const name = tier === "full" ? `林读${i}` : `周读${i}`;
      await control("accounts", { id: account, name, phone: `+86${phone}`, password: "pw" });
      const owner = await openApp(context);
      await signInBySms(owner, phone, name);

      // The owner's workspace with the document, synced, its link open to guests.
      await owner.getByRole("button", { name: "新建工作区" }).first().click();
      await canvasOf(owner).waitFor();
      const chooser = owner.waitForEvent("filechooser");
      await owner.getByRole("button", { name: "添加资料", exact: true }).click();
      await (await chooser).setFiles(await reader.file());
      await owner.locator(reader.frame).first().waitFor();
      await syncOnce(owner, name);
      const workspace = (await readTable(owner, "documents")).find((d) => d.workspace);
      const { link } = await openToGuests(account, workspace.id);
      const { shares } = await standIn.control("shares");
      const share = shares.find((s) => s.workspaceId === workspace.id && !s.revoked);
      const inRoom = async () =>
        (await control("room/state", { shareId: share.id })).participants?.length ?? 0;

      // He reads the document from his library's card: his room comes up.
      await owner
        .getByRole("button", { name: /^打开 未命名工作区/ })
        .first()
        .click();
      await owner.locator(reader.frame).first().waitFor();
      await until(owner, "the owner in his room", async () => (await inRoom()) === 1);

      const guestContext = await newTierContext(browser, tier);
      guestContext.on("page", (p) => p.on("pageerror", (err) => pageErrors.push(err)));
      try {
        const guest = await guestContext.newPage();
        await guest.setViewportSize({ width: 1280, height: 820 });
        await guest.goto(link);
        await guest.getByLabel("昵称").fill("读者");
        await guest.getByRole("button", { name: "进入协作房间" }).click();
        await guest.locator(".vel-guest-stage .study-workspace").waitFor();
        await until(owner, "the guest in the room", async () => (await inRoom()) === 2);
        // The guest opens the document from the shared workspace's explorer.
        await guest.locator("[data-workspace-resource]").filter({ hasText: "色页" }).click();
        await until(guest, "the guest's first page painted", () => shows(guest, reader, 1));

        await guest.getByRole("button", { name: "点击跟随 房主" }).click();
        const status = guest.locator(".vel-follow-status");
        await status.getByText("正在跟随 房主").waitFor();

        // The owner goes to page 4: the guest's reader shows page 4 where he stands in it.
        await ownerWheelsTo(owner, reader, 4);
        await until(guest, "the guest's reader at page 4", () => shows(guest, reader, 4));
        await sameSpot(guest, owner, reader, 4);
        // Page 5's top just above his view's middle, where the DOCX reader still calls page 4 current.
        await ownerWheelsAbovePage(owner, reader, 5, 100);
        await sameSpot(guest, owner, reader, 5);
        const mine = await viewOf(guest, reader);

        // The guest's own wheel pauses following.
        await guest.mouse.move(mine.centre.x, mine.centre.y);
        await guest.mouse.wheel(0, 200);
        await status.getByText("已暂停跟随 房主").waitFor();
        const held = await settled(guest, reader);
        const heldPage = await reader.shownPage(guest);

        // The owner's next scroll reaches the guest but does not move it.
        await ownerWheelsTo(owner, reader, 2);
        await guest.waitForTimeout(1500);
        assert.equal((await viewOf(guest, reader)).scrollTop, held);
        assert.equal(await reader.shownPage(guest), heldPage);

        // Back to the owner's view: his last scroll had arrived, the guest goes to page 2.
        await status.getByRole("button", { name: "回到 房主 视角" }).click();
        await status.getByText("正在跟随 房主").waitFor();
        await until(guest, "the guest's reader at page 2", () => shows(guest, reader, 2));
      } finally {
        await guestContext.close().catch(() => {});
      }
    },
    { tiers: BOTH_TIERS, timeoutMs: 240_000, signIn: true },
  );
}
