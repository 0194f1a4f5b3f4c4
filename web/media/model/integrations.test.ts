import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import { driveErrorText, driveSummaryLines } from "./driveWording";
import { breadcrumbs, browsableItems, formatBytes, listingKey, normalPath } from "./driveItems";
import {
  absoluteStreamUrl,
  baiduStreamTicket,
  downloadWebdavFile,
  ExternalDriveError,
  getIntegrationsStatus,
  listWebdavFiles,
  createWebdavConnection,
  resetCredentialProbes,
  setDriveSeams,
  type DriveSettings,
} from "./integrations";

let server: SyncServer;
let settings: DriveSettings;
let connectionId: string;
const pdf = Buffer.from("%PDF-1.4\n" + "x".repeat(5000) + "\n%%EOF\n");

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
  settings = { serverUrl: server.url, authToken: "tok" };
  server.integrations.addWebdavFile("/课程/讲义.pdf", pdf);
  server.integrations.addBaiduFile("/视频/第一讲.webm", Buffer.from("webm"));
  server.integrations.baiduConnected = true;
  connectionId = (
    await createWebdavConnection(settings, {
      label: "家庭 NAS",
      base_url: "https://nas.example/dav",
      username: "me",
      password: "pw",
    })
  ).id;
});
afterAll(() => server.close());
afterEach(() => {
  server.faults.clear();
  server.integrations.switches.webVideoProxyAllowed = true;
  resetCredentialProbes();
});

const failure = (p: Promise<unknown>) =>
  p.then(
    () => {
      throw new Error("expected a failure");
    },
    (e: unknown) => e as ExternalDriveError,
  );

describe("requests to the server's drive routes", () => {
  it("lists a WebDAV folder with the bearer token, and sends mutations marked as ours", async () => {
    const { items } = await listWebdavFiles(settings, connectionId, "/课程");
    expect(items.map((i) => i.name)).toEqual(["讲义.pdf"]);
    const [create] = server.log.filter((l) => l.path.endsWith("/webdav/connections"));
    expect(create?.headers["x-requested-with"]).toBe("Velto");
    expect(server.log.at(-1)?.headers.authorization).toBe("Bearer tok");
  });

  it.each([
    {
      name: "a Baidu video the server relays only to the desktop",
      arrange: () => (server.integrations.switches.webVideoProxyAllowed = false),
      run: () => baiduStreamTicket(settings, server.integrations.baiduFiles[0]!.id),
      expected: { status: 403, code: "DESKTOP_REQUIRED" },
    },
    {
      name: "a 502 with an empty body",
      arrange: () => server.faults.add({ path: /\/status$/, status: 502, emptyBody: true }),
      run: () => getIntegrationsStatus(settings),
      expected: { status: 502, code: "HTTP_502", message: "外部云盘请求失败（HTTP 502）" },
    },
    {
      name: "a refusal whose detail is a record",
      arrange: () =>
        server.faults.add({
          path: /\/status$/,
          status: 409,
          body: { detail: { code: "BAIDU_NOT_CONNECTED", message: "未连接" } },
        }),
      run: () => getIntegrationsStatus(settings),
      expected: { status: 409, code: "BAIDU_NOT_CONNECTED", message: "未连接" },
    },
    {
      name: "a 200 that is not JSON",
      arrange: () => server.faults.add({ path: /\/status$/, status: 200, html: true }),
      run: () => getIntegrationsStatus(settings),
      expected: { status: 200, code: "INVALID_RESPONSE" },
    },
    {
      name: "no server where none can be assumed",
      arrange: () => {},
      run: () => getIntegrationsStatus({ serverUrl: " ", authToken: "tok" }),
      expected: { status: 0, code: "NO_SERVER" },
    },
    {
      name: "an address that is no server",
      arrange: () => {},
      run: () => getIntegrationsStatus({ serverUrl: "ftp://files.example", authToken: "tok" }),
      expected: { status: 0, code: "INVALID_SERVER" },
    },
    {
      name: "a server that does not answer",
      arrange: () => {},
      run: () => getIntegrationsStatus({ serverUrl: "http://127.0.0.1:9", authToken: "tok" }),
      expected: { status: 0, code: "NETWORK" },
    },
  ])("$name fails as $expected.code", async ({ arrange, run, expected }) => {
    arrange();
    const error = await failure(run());
    expect(error).toBeInstanceOf(ExternalDriveError);
    expect(error).toMatchObject(expected);
  });

  it("probes a cross-origin server once and then leaves credentials out", async () => {
    const seen: RequestCredentials[] = [];
    const restore = setDriveSeams({
      pageOrigin: () => "https://app.example",
      fetch: (input, init) => {
        seen.push(init?.credentials ?? "same-origin");
        // The browser refuses a credentialed answer without its allowance.
        if (init?.credentials === "include") return Promise.reject(new TypeError("CORS"));
        return fetch(input, init);
      },
    });
    try {
      await getIntegrationsStatus(settings);
      await listWebdavFiles(settings, connectionId, "/");
      await listWebdavFiles(settings, connectionId, "/课程");
    } finally {
      restore();
    }
    expect(seen).toEqual(["include", "omit", "omit", "omit"]);
  });

  it.each([
    ["/api/integrations/stream/t1", "https://sync.example/base/api/integrations/stream/t1"],
    ["relay/t2", "https://sync.example/base/relay/t2"],
    ["https://cdn.example/v.webm", "https://cdn.example/v.webm"],
  ])("a ticket's %s becomes %s", (given, expected) => {
    expect(absoluteStreamUrl("https://sync.example/base", given)).toBe(expected);
  });
});

describe("downloads", () => {
  it("relays a WebDAV file with its bytes, type and progress", async () => {
    const progress: [number, number | undefined][] = [];
    const file = await downloadWebdavFile(settings, connectionId, "/课程/讲义.pdf", "讲义.pdf", {
      onProgress: (loaded, total) => progress.push([loaded, total]),
    });
    expect(Buffer.from(await file.arrayBuffer()).equals(pdf)).toBe(true);
    expect([file.name, file.type]).toEqual(["讲义.pdf", "application/pdf"]);
    expect(progress[0]).toEqual([0, pdf.length]);
    expect(progress.at(-1)).toEqual([pdf.length, pdf.length]);
  });

  it("fails a body cut short instead of handing over a torn file", async () => {
    server.faults.add({ path: /\/stream$/, cutAfterBytes: 1000 });
    const error = await failure(
      downloadWebdavFile(settings, connectionId, "/课程/讲义.pdf", "讲义.pdf", {
        onProgress: () => {},
      }),
    );
    expect(error).toMatchObject({ code: "NETWORK", status: 0 });
  });

  describe("on the desktop", () => {
    // The host's loopback stream: registered links are fetched with their headers,
    // and (like a chunked upstream) without a length.
    const registered = new Map<string, { url: string; headers: Record<string, string> }>();
    const calls: string[] = [];
    let cut = false;
    const desktop = () =>
      setDriveSeams({
        host: () => async (command, args) => {
          calls.push(command);
          if (command === "unregister_direct_stream") return null;
          const id = `s${registered.size + 1}`;
          // The host reads the whole registration from its `request` argument.
          registered.set(id, args.request as never);
          return { streamId: id, localUrl: `http://loopback.test/s/${id}`, expiresAt: 0 };
        },
        fetch: async (input, init) => {
          const local = /^http:\/\/loopback\.test\/s\/(\w+)$/.exec(String(input));
          if (!local) return fetch(input, init);
          const stream = registered.get(local[1]!)!;
          const upstream = await fetch(stream.url, { headers: stream.headers });
          const bytes = new Uint8Array(await upstream.arrayBuffer());
          return new Response(cut ? bytes.slice(0, 100) : bytes, {
            status: upstream.status,
            headers: { "Content-Type": "application/octet-stream" },
          });
        },
      });

    it.each([
      { cut: false, code: null },
      { cut: true, code: "NETWORK" },
    ])(
      "takes the link's size as the total and always lets the stream go (cut: $cut)",
      async (c) => {
        cut = c.cut;
        calls.length = 0;
        const progress: [number, number | undefined][] = [];
        const restore = desktop();
        try {
          const result = await downloadWebdavFile(
            settings,
            connectionId,
            "/课程/讲义.pdf",
            "讲义.pdf",
            { onProgress: (loaded, total) => progress.push([loaded, total]) },
          ).catch((e: unknown) => e as ExternalDriveError);
          if (c.code) expect(result).toMatchObject({ code: c.code });
          else {
            const file = result as File;
            expect(Buffer.from(await file.arrayBuffer()).equals(pdf)).toBe(true);
            // The link's type wins over the stream's octet-stream.
            expect(file.type).toBe("application/pdf");
            expect(progress[0]).toEqual([0, pdf.length]);
          }
        } finally {
          restore();
        }
        expect(calls).toEqual(["register_direct_stream", "unregister_direct_stream"]);
      },
    );
  });
});

describe("drive items", () => {
  it("shows folders first, then the files we open, by name as people read numbers", () => {
    const item = (name: string, is_dir = false) => ({
      id: name,
      name,
      path: `/${name}`,
      is_dir,
      size: 1,
    });
    const shown = browsableItems([
      item("第10讲.MP4"),
      item("notes.txt"),
      item("第2讲.mp4"),
      item("资料", true),
      item("图.PNG"),
    ]);
    expect(shown.map((i) => i.name)).toEqual(["资料", "第2讲.mp4", "第10讲.MP4", "图.PNG"]);
  });

  it.each([
    ["", "/"],
    ["//a//b/", "/a/b"],
    ["a/b", "/a/b"],
  ])("the path %j is %j", (given, expected) => expect(normalPath(given)).toBe(expected));

  it.each([
    ["/", ["根目录"], []],
    ["/a/b/c/d", ["根目录", "a", "b", "c", "d"], []],
    ["/a/b/c/d/e/f", ["根目录", "e", "f"], ["a", "b", "c", "d"]],
  ])("the crumbs of %s", (path, shown, folded) => {
    const crumbs = breadcrumbs(path);
    expect(crumbs.shown.map((c) => c.label)).toEqual(shown);
    expect(crumbs.folded.map((c) => c.label)).toEqual(folded);
    expect(crumbs.shown.at(-1)?.path).toBe(path);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [3 * 1024 ** 5, "3072.0 TB"],
  ])("%d bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it("keys a listing by drive and path", () => {
    expect(listingKey("webdav", "c1", "/a/")).toBe("webdav:c1:/a");
    expect(listingKey("baidu", "ignored", "/")).toBe("baidu::/");
  });
});

describe("what a drive failure says to the user", () => {
  const fallback = "无法读取云盘目录，请检查连接后重试。";
  const drive = (status: number, code: string, message = "x") =>
    new ExternalDriveError(status, code, message);
  it.each([
    [drive(403, "DESKTOP_REQUIRED"), "请在 Velto 桌面版直接下载并导入百度网盘文件。"],
    [drive(401, "UNAUTHORIZED"), "请先登录 Velto 云端，然后重试。"],
    [drive(403, "BAIDU_OWNER_ONLY"), "当前账号无法连接百度网盘。"],
    [
      drive(400, "HTTP_400", "Address is BLOCKED by policy"),
      "该地址被服务器安全策略拦截，请检查 WebDAV 地址。",
    ],
    [
      drive(400, "HTTP_400", "link-local target"),
      "该地址被服务器安全策略拦截，请检查 WebDAV 地址。",
    ],
    [
      drive(400, "HTTP_400", "authentication was rejected"),
      "WebDAV 验证失败，请检查用户名和密码。",
    ],
    [
      drive(400, "HTTP_400", "unable to connect to host"),
      "无法连接 WebDAV 服务器，请检查服务器地址、网络及服务状态。",
    ],
    [
      drive(400, "HTTP_400", "Unable to resolve name"),
      "无法连接 WebDAV 服务器，请检查服务器地址、网络及服务状态。",
    ],
    [
      drive(400, "HTTP_400", "connectivity check failed"),
      "无法连接 WebDAV 服务器，请检查服务器地址、网络及服务状态。",
    ],
    [drive(404, "HTTP_404", "Not Found"), fallback],
    [drive(502, "HTTP_502", "bad gateway"), fallback],
    [drive(400, "HTTP_400", "目录不存在"), `${fallback} 目录不存在`],
    [new Error("boom"), `${fallback} boom`],
    ["no error at all", fallback],
  ])("%s reads %j", (error, expected) => {
    expect(driveErrorText(error, fallback)).toBe(expected);
  });
});

describe("the settings' account of the drives", () => {
  it.each([
    [{ baidu: { allowed_for_user: false }, webdav: [] }, undefined, "WebDAV / OpenList · 0 个连接"],
    [
      { baidu: { allowed_for_user: true, configured: false } },
      "百度网盘 · 服务器尚未配置",
      "WebDAV / OpenList · 0 个连接",
    ],
    [
      {
        baidu: { allowed_for_user: true, configured: true, connected: false },
        webdav: [{ label: "a" }],
      },
      "百度网盘 · 未连接",
      "WebDAV / OpenList · 1 个连接",
    ],
    [
      {
        baidu: {
          allowed_for_user: true,
          configured: true,
          connected: true,
          account: { nickname: "小明" },
        },
      },
      "百度网盘 · 已连接 · 小明",
      "WebDAV / OpenList · 0 个连接",
    ],
    [
      { baidu: { allowed_for_user: true, configured: true, connected: true, account: null } },
      "百度网盘 · 已连接",
      "WebDAV / OpenList · 0 个连接",
    ],
  ])("%j", (status, baidu, webdav) => {
    expect(driveSummaryLines(status)).toEqual(baidu ? { baidu, webdav } : { webdav });
  });
});
