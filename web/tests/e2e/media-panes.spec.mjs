// Images and videos in a workspace opened from the app's main screen, in
// Chromium: a webm added through the explorer's "导入资料" plays from its
// local blob, resumes by the rules, loops between A and B, puts a frame card
// on the canvas, and keeps playing when its tab is docked elsewhere; a picture
// links a region to the canvas and fits itself to a link that is followed.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { BOTH_TIERS, assert, test } from "./harness.mjs";
import { startStandIn } from "./support/standIn.mjs";
import { PDFDocument } from "pdf-lib";
import { scratchDir } from "./support/scratchDir.mjs";

const dir = scratchDir("velto-media-");

/** A webm of flat colours, a new hue every second. */
function clip(name, seconds, hue) {
  const out = join(dir, name);
  execFileSync("ffmpeg", [
    "-loglevel",
    "error",
    "-f",
    "lavfi",
    "-i",
    `color=c=red:s=160x120:r=5:d=${seconds}`,
    "-vf",
    `hue=h='${hue}+floor(t)*37'`,
    "-c:v",
    "libvpx",
    "-b:v",
    "50k",
    "-g",
    "5",
    "-an",
    out,
  ]);
  const bytes = readFileSync(out);
  // ffprobe, not the page, says how long the fixture is.
  const duration = Number(
    execFileSync("ffprobe", [
      "-v",
      "error",
      "-show_entries",
      "format=duration",
      "-of",
      "csv=p=0",
      out,
    ])
      .toString()
      .trim(),
  );
  return { name, bytes, duration, sha: createHash("sha256").update(bytes).digest("hex") };
}

const lecture = clip("讲座.webm", 100, 0);
const recap = clip("复习.webm", 100, 90);
const review = clip("回顾.webm", 100, 180);
const short = clip("片段.webm", 5, 270);
const picturePath = join(dir, "示意图.png");
execFileSync("ffmpeg", [
  "-loglevel",
  "error",
  "-f",
  "lavfi",
  "-i",
  "color=c=0x3366cc:s=4000x3000",
  "-frames:v",
  "1",
  picturePath,
]);
const picture = readFileSync(picturePath);
const RESUME = "velto:video-resume:v1:";
const TOKEN = "media-token";
const standIn = await startStandIn(["--token", TOKEN]);
const drive = (body) =>
  standIn.control("integrations", {
    method: "POST",
    body: JSON.stringify(body),
    headers: { "Content-Type": "application/json" },
  });
await drive({ webdavFile: { path: "/课程/讲座.webm", base64: lecture.bytes.toString("base64") } });
const handoutDoc = await PDFDocument.create();
handoutDoc.addPage([300, 200]);
const handout = Buffer.from(await handoutDoc.save());
const handoutSha = createHash("sha256").update(handout).digest("hex");
await drive({ webdavFile: { path: "/课程/讲义.pdf", base64: handout.toString("base64") } });
await drive({
  baiduFile: { path: "/一/二/三/四/五/六/深处.webm", base64: short.bytes.toString("base64") },
});
const baiduVideo = await drive({
  baiduConnected: true,
  baiduFile: { path: "/视频/讲座.webm", base64: lecture.bytes.toString("base64") },
});

async function openWorkspace({ newPage, testPageUrl }) {
  const page = await newPage();
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.goto(testPageUrl("media-app.html"));
  await page.getByRole("heading", { name: "全部文档", level: 1 }).waitFor();
  const api = (name, ...args) => page.evaluate(([n, a]) => window.__testApi[n](...a), [name, args]);
  const ws = await api("emptyWorkspace", "影音资料");
  await page.getByRole("button", { name: "返回书架" }).click();
  await page.getByRole("button", { name: "打开 影音资料" }).click();
  await page.locator(".study-workspace").waitFor();
  const explorer = page.locator("#workspace-explorer");
  if (!(await explorer.isVisible()))
    await page.getByRole("button", { name: "展开/收起工作区资料栏 (Ctrl+\\)" }).click();
  await explorer.waitFor();
  return { page, api, ws, explorer };
}

async function importThroughExplorer(page, explorer, file, mimeType) {
  await explorer.getByRole("button", { name: "更多资料操作" }).click();
  // The explorer's menu opens past the window's left edge: reached by the keyboard.
  const item = page.getByRole("button", { name: "导入资料", exact: true });
  const chooser = page.waitForEvent("filechooser");
  await item.focus();
  await item.press("Enter");
  await (await chooser).setFiles({ name: file.name, mimeType, buffer: file.bytes });
  // Added to the explorer; its row opens it.
  await explorer.locator(".ws-explorer-open", { hasText: file.name }).click();
}

/** Opens "外部云盘" through the explorer's menu (which opens past the window's edge: by keyboard). */
async function openDriveDialog(page, explorer) {
  await explorer.getByRole("button", { name: "更多资料操作" }).click();
  const item = page.getByRole("button", { name: "从云盘挂载", exact: true });
  await item.focus();
  await item.press("Enter");
  const dialog = page.getByRole("dialog", { name: "外部云盘" });
  await dialog.waitFor();
  return dialog;
}

const seed = (page, key, record) =>
  page.evaluate(([k, v]) => localStorage.setItem(k, JSON.stringify(v)), [key, record]);

/** The visible player of a resource, read in the page. */
const player = (page, resourceId, read) =>
  page.evaluate(
    ([id, body]) => {
      const video = document.querySelector(
        `[data-video-resource="${id}"] video[data-visible-player]`,
      );
      return video ? new Function("v", body)(video) : null;
    },
    [resourceId, read],
  );

const waitPlayer = (page, resourceId, condition) =>
  page.waitForFunction(
    ([id, body]) => {
      const video = document.querySelector(
        `[data-video-resource="${id}"] video[data-visible-player]`,
      );
      return !!video && new Function("v", body)(video);
    },
    [resourceId, condition],
  );

test(
  "a webm from the explorer plays from its blob, resumes by the rules, loops, frames onto the canvas and plays on when re-docked",
  async (ctx) => {
    const { page, api, ws, explorer } = await openWorkspace(ctx);
    assert.ok(Math.abs(lecture.duration - 100) < 0.5, `fixture lasts ${lecture.duration} s`);
    // A position at 1.5 s is no place to resume.
    await seed(page, `${RESUME}blob:${lecture.sha}`, {
      currentTime: 1.5,
      duration: 100,
      updatedAt: 1,
    });
    await importThroughExplorer(page, explorer, lecture, "video/webm");
    const pane = page.getByRole("region", { name: "视频" });
    await pane.waitFor();
    const video = (await api("resources", ws)).find((r) => r.kind === "video");
    assert.equal(video.blobId, lecture.sha);
    await waitPlayer(page, video.id, "return v.readyState >= 1");
    assert.equal(await player(page, video.id, "return v.currentSrc.slice(0, 5)"), "blob:");
    assert.equal(await player(page, video.id, "return v.currentTime"), 0);
    assert.equal(await pane.getByText(/已续播至/).count(), 0);

    // It plays; a seek is written under both keys at once, and 95 of 100 s counts as finished.
    await pane.getByRole("button", { name: "播放", exact: true }).click();
    await waitPlayer(page, video.id, "return !v.paused && v.currentTime > 0.4");
    await player(page, video.id, "v.currentTime = 40");
    await page.waitForFunction(
      ([keys]) => keys.every((k) => JSON.parse(localStorage.getItem(k) ?? "{}").currentTime >= 40),
      [[`${RESUME}res:${ws}:${video.id}`, `${RESUME}blob:${lecture.sha}`]],
    );
    await player(page, video.id, "v.currentTime = 95");
    await page.waitForFunction(
      (prefix) => Object.keys(localStorage).every((k) => !k.startsWith(prefix)),
      RESUME,
    );

    // A-B: an A past B clears B; a loop from 30 to 32 goes back to A at B.
    const controls = pane.locator(".video-controls");
    const at = async (seconds) => {
      await player(page, video.id, `v.pause(); v.currentTime = ${seconds}`);
      await waitPlayer(
        page,
        video.id,
        `return !v.seeking && Math.abs(v.currentTime - ${seconds}) < 0.01`,
      );
      await page.waitForFunction(
        (s) => document.querySelector(".video-time")?.textContent?.startsWith(s),
        `00:${String(seconds).padStart(2, "0")}`,
      );
    };
    await at(10);
    await pane.getByRole("button", { name: "设置 A 点" }).click();
    await at(20);
    await pane.getByRole("button", { name: "设置 B 点" }).click();
    assert.equal(await controls.getAttribute("data-loop"), "10-20");
    await at(30);
    await pane.getByRole("button", { name: "设置 A 点" }).click();
    assert.equal(await controls.getAttribute("data-loop"), "30-");
    assert.equal(await pane.getByRole("button", { name: "A-B 循环" }).count(), 0);
    await at(32);
    await pane.getByRole("button", { name: "设置 B 点" }).click();
    await pane.getByRole("button", { name: "A-B 循环" }).click();
    assert.equal(await controls.getAttribute("data-loop"), "30-32:on");
    await player(
      page,
      video.id,
      "v.currentTime = 31; window.__looped = false; v.addEventListener('seeked', () => { if (v.currentTime < 31) window.__looped = true; }); v.play()",
    );
    await page.waitForFunction(() => window.__looped === true);
    await pane.getByRole("button", { name: "清除 A-B" }).click();

    // "截帧到画布": a picture card linked to the time of the press.
    await at(12);
    await pane.getByRole("button", { name: "截帧到画布" }).click();
    await pane.getByText("已将画面添加到画布").waitFor();
    const [frame] = (await api("links", ws)).filter((l) => l.to.kind === "video-timestamp");
    assert.equal(frame.from, "canvas-selection");
    assert.ok(frame.picture, "the card is a picture");
    assert.ok(Math.abs(frame.to.timestampSec - 12) < 0.01, JSON.stringify(frame.to));
    assert.equal(frame.to.resourceId, video.id);

    // Docked elsewhere within 8 s: the same element plays on.
    await player(page, video.id, "v.__same = true; v.currentTime = 50; return v.play()");
    await waitPlayer(page, video.id, "return !v.paused && v.currentTime > 50");
    await api("redock", ws, video.id);
    await page.waitForFunction(
      () => document.querySelectorAll("[data-dock-group-id]").length === 2,
    );
    await waitPlayer(
      page,
      video.id,
      "return v.__same === true && !v.paused && v.currentTime > 50.5",
    );
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "a jump that arrives before the metadata wins over the resume point, which another video takes",
  async (ctx) => {
    const { page, api, ws, explorer } = await openWorkspace(ctx);
    await seed(page, `${RESUME}blob:${recap.sha}`, {
      currentTime: 40,
      duration: 100,
      updatedAt: 1,
    });
    await seed(page, `${RESUME}blob:${review.sha}`, {
      currentTime: 40,
      duration: 100,
      updatedAt: 1,
    });
    const recapId = await api(
      "addFile",
      ws,
      recap.name,
      "video/webm",
      recap.bytes.toString("base64"),
    );
    const link = await api("timeLink", ws, recapId, 30);
    assert.equal(await api("follow", ws, link), true);
    // The jump plays on from 30 s; a resume at 40 s would have put it past 40.
    await waitPlayer(
      page,
      recapId,
      "return v.readyState >= 1 && !v.seeking && v.currentTime >= 30 && v.currentTime < 38",
    );
    // A jump ends the resume offer, should one have shown while the pane opened.
    await page.getByText(/已续播至/).waitFor({ state: "detached" });

    await importThroughExplorer(page, explorer, review, "video/webm");
    const toast = page.getByText("已续播至 00:40");
    await toast.waitFor();
    const reviewId = (await api("resources", ws)).find((r) => r.label.startsWith("回顾")).id;
    await waitPlayer(page, reviewId, "return Math.abs(v.currentTime - 40) < 0.01");

    // A time past the end of a 5 s video has no frame.
    const shortId = await api(
      "addFile",
      ws,
      short.name,
      "video/webm",
      short.bytes.toString("base64"),
    );
    assert.deepEqual(await api("reference", ws, shortId, 10), { error: "时间超出视频长度" });
    const inside = await api("reference", ws, shortId, 2);
    assert.deepEqual([inside.kind, inside.timestampSec, inside.size], ["video", 2, [160, 120]]);
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "a picture links a dragged region to the canvas, refuses an empty one, and fits itself to a followed link",
  async (ctx) => {
    const { page, api, ws, explorer } = await openWorkspace(ctx);
    await importThroughExplorer(
      page,
      explorer,
      { name: "示意图.png", bytes: picture },
      "image/png",
    );
    const pane = page.getByRole("region", { name: "图片" });
    const stage = pane.locator(".image-stage");
    await pane.locator(".image-layer img").waitFor();
    await page.waitForFunction(() => document.querySelector(".image-layer")?.style.transform);
    const image = (await api("resources", ws)).find((r) => r.kind === "image");

    // Its reference picture is 800 × 600, as WebP or (where the browser lacks it) PNG.
    const reference = await api("reference", ws, image.id);
    assert.deepEqual(reference.size, [800, 600]);
    assert.ok(["image/webp", "image/png"].includes(reference.type), reference.type);

    await pane.getByRole("button", { name: "框选并链接到画布" }).click();
    const box = await stage.boundingBox();
    const drag = async (x0, y0, x1, y1) => {
      await page.mouse.move(box.x + x0, box.y + y0);
      await page.mouse.down();
      await page.mouse.move(box.x + x1, box.y + y1, { steps: 6 });
      await page.mouse.up();
    };
    // No height: nothing.
    await drag(200, 200, 400, 200);
    await drag(box.width / 2, box.height / 2, box.width / 2 + 120, box.height / 2 + 90);
    await pane.getByText("已将选区链接添加到画布").waitFor();
    const links = (await api("links", ws)).filter((l) => l.to.kind === "image-region");
    assert.equal(links.length, 1);
    const { bbox } = links[0].to;
    assert.ok(bbox.minX > 0.4 && bbox.maxX < 0.8 && bbox.maxY > bbox.minY, JSON.stringify(bbox));
    assert.equal(links[0].to.resourceId, image.id);

    // A mark is stored on the resource, and undone.
    await pane.getByRole("button", { name: "添加图钉" }).click();
    await page.mouse.click(box.x + 100, box.y + 100);
    await page.waitForFunction(
      ([w]) =>
        window.__testApi.resources(w).find((r) => r.kind === "image").annotations.length === 1,
      [ws],
    );
    await pane.getByRole("button", { name: "撤销标注" }).click();
    await page.waitForFunction(
      ([w]) =>
        window.__testApi.resources(w).find((r) => r.kind === "image").annotations.length === 0,
      [ws],
    );

    // Following the region's link fits the view to that region.
    await pane.getByRole("button", { name: "适应窗口" }).click();
    assert.equal(await api("follow", ws, links[0].id), true);
    const width = (bbox.maxX - bbox.minX) * 4000;
    const height = (bbox.maxY - bbox.minY) * 3000;
    const size = await stage.evaluate((el) => [el.clientWidth, el.clientHeight]);
    const expected = Math.min(32, size[0] / width, size[1] / height) * 0.76;
    await page.waitForFunction((scale) => {
      const match = /scale\(([\d.]+)\)/.exec(
        document.querySelector(".image-layer").style.transform,
      );
      // The style reads back rounded to six digits.
      return match && Math.abs(Number(match[1]) / scale - 1) < 1e-4;
    }, expected);
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "a WebDAV video streams by ticket and swaps to a renewed ticket without a jump; Baidu without the relay hands over to the desktop",
  async (ctx) => {
    const { page, api, ws } = await openWorkspace(ctx);
    await standIn.reset();
    await drive({ switches: { ticketExpiresIn: 3, webVideoProxyAllowed: false } });
    const created = await fetch(`${standIn.url}/api/integrations/webdav/connections`, {
      method: "POST",
      headers: {
        Authorization: `Bearer ${TOKEN}`,
        "Content-Type": "application/json",
        "X-Requested-With": "Velto",
      },
      body: JSON.stringify({ label: "NAS", base_url: "https://nas.example/dav", username: "u" }),
    });
    const connection = await created.json();
    await api("useServer", standIn.url, TOKEN);
    const id = await api(
      "mountVideo",
      ws,
      { provider: "webdav", connectionId: connection.id, path: "/课程/讲座.webm", label: "NAS" },
      "讲座.webm",
    );
    const pane = page.locator(`[data-video-resource="${id}"]`);
    await pane.getByText("WebDAV 流式").waitFor();
    await waitPlayer(
      page,
      id,
      "return v.readyState >= 2 && v.src.includes('/api/integrations/stream/')",
    );
    const first = await player(page, id, "v.__first = true; v.muted = false; return v.src");
    await pane.getByRole("button", { name: "播放", exact: true }).click();
    await waitPlayer(page, id, "return !v.paused && v.currentTime > 0.3");
    // The ticket lives 3 s: renewed after 2.4 s, the new player takes over where the old one was.
    const before = await player(page, id, "return v.currentTime");
    await waitPlayer(page, id, "return v.__first !== true && !v.paused");
    const after = await player(page, id, "return [v.src, v.currentTime, v.muted]");
    assert.notEqual(after[0], first);
    assert.ok(after[1] >= before, `${after[1]} after ${before}`);
    assert.equal(after[2], false, "takes over the old player's sound");
    const tickets = (await standIn.log()).filter((l) => l.path.endsWith("/stream-ticket"));
    assert.ok(tickets.length >= 2, `${tickets.length} tickets`);

    // Baidu in a browser, with the server not relaying its video: the desktop hand-off.
    const baidu = await api(
      "mountVideo",
      ws,
      { provider: "baidu", fsId: baiduVideo.id, path: "/视频/讲座.webm", label: "百度网盘" },
      "百度讲座.webm",
    );
    const handOff = page.locator(`[data-video-resource="${baidu}"] .video-hand-off`);
    await handOff.getByText("桌面端直连网盘 CDN，享满速播放且零云端带宽占用").waitFor();
    const href = await handOff.getByRole("link").getAttribute("href");
    const opened = new URL(new URL(href).searchParams.get("url"));
    assert.equal(opened.origin, new URL(standIn.url).origin);
    assert.equal(opened.pathname, `/w/${ws}`);
    assert.equal(opened.searchParams.get("resource"), baidu);
    assert.equal(
      (await standIn.log()).filter((l) => l.path.includes("/baidu/stream-ticket")).length,
      0,
    );
    await drive({ switches: { ticketExpiresIn: 600, webVideoProxyAllowed: true } });
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "from the explorer's cloud menu: a refused WebDAV address reads as the server's policy, then a video mounts and streams and a PDF comes in whole",
  async (ctx) => {
    const { page, api, ws, explorer } = await openWorkspace(ctx);
    await standIn.reset();
    await drive({ switches: { refuseCredentials: true } });
    await api("useServer", standIn.url, TOKEN);
    const dialog = await openDriveDialog(page, explorer);
    await dialog.getByRole("tab", { name: "WebDAV / OpenList" }).click();
    // This server takes no credentialed requests from the page's origin: the credentialed probe
    // fails at its preflight, the one without is the answer, and every later request goes without.
    const statusReads = (await standIn.log()).filter((l) => l.path.endsWith("/status"));
    assert.equal(statusReads.length, 1, "one status read reached the server");
    // Connections of earlier cases come first: a new one is added beside them.
    const addConnection = dialog.getByRole("button", { name: "添加连接" });
    await dialog.getByRole("button", { name: /^(测试并保存|添加连接)$/ }).waitFor();
    if (await addConnection.count()) await addConnection.click();

    // Nothing typed: said so, nothing sent.
    await dialog.getByRole("button", { name: "测试并保存" }).click();
    await dialog.getByText("请输入名称及服务器地址。").waitFor();
    await drive({ switches: { webdavRefusal: "target address is blocked by policy" } });
    const label = `课程 NAS ${ctx.tier}`;
    await dialog.getByLabel("名称").fill(`  ${label} `);
    await dialog.getByLabel("服务器地址").fill("https://nas.example/dav");
    await dialog.getByRole("button", { name: "测试并保存" }).click();
    await dialog.getByText("该地址被服务器安全策略拦截，请检查 WebDAV 地址。").waitFor();
    await drive({ switches: { webdavRefusal: null } });
    await dialog.getByRole("button", { name: "测试并保存" }).click();
    await dialog.getByRole("button", { name: label, exact: true }).waitFor();

    await dialog.getByRole("button", { name: "课程", exact: true }).click();
    await dialog.getByRole("checkbox", { name: "选择 讲座.webm" }).check();
    await dialog.getByRole("checkbox", { name: "选择 讲义.pdf" }).check();
    await dialog.getByText("已选 2 项（1 个流式视频 · 1 份按需导入资料）").waitFor();
    await dialog.getByRole("button", { name: "流式挂载 (1)" }).click();
    await page.waitForFunction(
      ([w]) => window.__testApi.resources(w).some((r) => r.kind === "video"),
      [ws],
    );
    await dialog.getByRole("button", { name: "按需导入" }).click();
    await dialog.waitFor({ state: "detached" });

    const resources = await api("resources", ws);
    const pdf = resources.find((r) => r.kind === "pdf");
    assert.equal(
      pdf?.sourceSha256,
      handoutSha,
      `the imported PDF is the drive's file, byte for byte: ${JSON.stringify(pdf)}`,
    );
    const video = resources.find((r) => r.kind === "video");
    assert.equal(video.label, "讲座.webm");
    // The streamed file's badge names its drive and path.
    const badge = explorer.locator(".ws-badge", { hasText: "WebDAV" });
    assert.equal(await badge.getAttribute("title"), `${label} · /课程/讲座.webm`);
    await explorer.locator(".ws-explorer-open", { hasText: "讲座.webm" }).click();
    await waitPlayer(
      page,
      video.id,
      "return v.readyState >= 2 && v.src.includes('/api/integrations/stream/')",
    );
    const created = (await standIn.log()).find((l) => l.path.endsWith("/webdav/connections"));
    assert.equal(created.headers["x-requested-with"], "Velto");

    // The folder mounted: it lists on expansion, knows what came in already, and lists anew on refresh.
    await openDriveDialog(page, explorer);
    await dialog.getByRole("tab", { name: "WebDAV / OpenList" }).click();
    await dialog.getByRole("button", { name: label, exact: true }).click();
    await dialog.getByRole("button", { name: "挂载此文件夹：课程" }).click();
    await dialog.waitFor({ state: "detached" });
    const mounted = explorer.locator("section[data-workspace-folder]", { hasText: "课程" });
    await mounted.locator(".ws-badge", { hasText: "WebDAV" }).waitFor();
    const listings = async () =>
      (await standIn.log()).filter((l) => l.path.endsWith("/files") && l.query.dir === "/课程")
        .length;
    const before = await listings();
    await mounted.locator(".ws-explorer-folder-row .ws-explorer-open").click();
    const remote = mounted.getByRole("list", { name: "云盘目录 /课程" });
    await remote.getByRole("button", { name: /讲义\.pdf/ }).waitFor();
    assert.equal(
      await remote.getByRole("button", { name: /讲义\.pdf/ }).innerText(),
      "讲义.pdf\n已缓存",
    );
    assert.equal(
      await remote.getByRole("button", { name: /讲座\.webm/ }).innerText(),
      "讲座.webm\n已缓存",
    );
    const expanded = await listings();
    assert.ok(expanded <= before + 1, "an earlier listing of the folder may be kept");
    await mounted.getByRole("button", { name: "课程 的操作" }).click();
    const refresh = page.getByRole("button", { name: "刷新云盘目录" });
    await refresh.focus();
    await refresh.press("Enter");
    for (let i = 0; i < 50 && (await listings()) === expanded; i++) await page.waitForTimeout(100);
    assert.equal(await listings(), expanded + 1, "a refresh lists the folder again");
    await drive({ switches: { refuseCredentials: false } });
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);

test(
  "Baidu in a browser without the relay: the desktop note, import held back, a six-deep path folded, a search erased at once sends nothing",
  async (ctx) => {
    const { page, api, explorer } = await openWorkspace(ctx);
    await standIn.reset();
    await drive({ baiduConnected: true, switches: { webVideoProxyAllowed: false } });
    await api("useServer", standIn.url, TOKEN);
    const dialog = await openDriveDialog(page, explorer);
    await dialog.getByText("请使用 Velto 桌面版导入百度网盘文件").waitFor();
    assert.equal(await dialog.getByText("网盘用户 · SVIP").count(), 1);

    for (const name of ["一", "二", "三", "四", "五", "六"])
      await dialog
        .getByRole("list", { name: "云盘文件" })
        .getByRole("button", { name, exact: true })
        .click();
    await dialog.getByText("深处.webm").waitFor();
    const crumbs = dialog.getByRole("navigation", { name: "云盘路径" });
    assert.deepEqual((await crumbs.getByRole("button").allInnerTexts()).slice(0, 4), [
      "根目录",
      "…",
      "五",
      "六",
    ]);
    await crumbs.getByRole("button", { name: "展开上级文件夹" }).click();
    const folded = dialog.getByRole("list", { name: "上级文件夹" });
    assert.deepEqual(await folded.getByRole("button").allInnerTexts(), ["一", "二", "三", "四"]);
    await page.keyboard.press("Escape");
    await folded.waitFor({ state: "detached" });

    // A video may still be mounted; a document may not be imported through this page.
    await dialog.getByRole("checkbox", { name: "选择 深处.webm" }).check();
    assert.equal(
      await dialog.getByRole("button", { name: "流式挂载（零占用）" }).isEnabled(),
      true,
    );

    const searches = async () =>
      (await standIn.log()).filter((l) => l.path.endsWith("/baidu/files") && l.query.search).length;
    const box = dialog.getByRole("searchbox", { name: "搜索百度网盘" });
    await box.pressSequentially("深");
    await box.press("Backspace");
    await page.waitForTimeout(600);
    assert.equal(await searches(), 0, "a search erased within 300 ms sends nothing");
    await box.fill("深处");
    await box.press("Enter");
    await dialog.getByRole("checkbox", { name: "选择 深处.webm" }).waitFor();
    assert.equal(await searches(), 1);

    // Disconnected, then authorised again: the server's page says so and the dialog reads the status anew.
    await dialog.getByRole("button", { name: "断开连接" }).click();
    await dialog.getByRole("button", { name: "前往百度网盘授权" }).click();
    await dialog.getByRole("button", { name: "在新窗口打开授权" }).waitFor();
    const { auth } = await drive({ baiduConnected: true });
    assert.match(auth.at(-1), /^https:\/\/openapi\.baidu\.example\//);
    await page.evaluate(() => window.postMessage({ type: "velto:baidu-connected" }, "*"));
    await dialog.getByRole("button", { name: "断开连接" }).waitFor();
    await drive({ switches: { webVideoProxyAllowed: true } });
    assert.deepEqual(ctx.pageErrors, []);
  },
  { tiers: BOTH_TIERS },
);
