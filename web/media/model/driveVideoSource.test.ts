import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { startSyncServer, type SyncServer } from "../../../tools/sync-server/server";
import {
  forgetBaiduPermission,
  openDriveVideoSource,
  type DriveVideoSeams,
} from "./driveVideoSource";
import { createWebdavConnection, type DriveSettings } from "./integrations";
import { sharedStreamKeys } from "./streamSource";

let server: SyncServer;
let settings: DriveSettings;
let connectionId: string;
let fsId: string;
const webm = Buffer.from("not really a video, but bytes");
const browser: DriveVideoSeams = { host: () => null, fetch: (...a) => fetch(...a) };

beforeAll(async () => {
  server = await startSyncServer({ tokens: ["tok"] });
  settings = { serverUrl: server.url, authToken: "tok" };
  server.integrations.addWebdavFile("/课/一.webm", webm);
  fsId = server.integrations.addBaiduFile("/课/二.webm", webm).id;
  server.integrations.baiduConnected = true;
  connectionId = (
    await createWebdavConnection(settings, {
      label: "NAS",
      base_url: "https://n.example/dav",
      username: "",
      password: "",
    })
  ).id;
});
afterAll(() => server.close());
afterEach(() => {
  server.integrations.switches.webVideoProxyAllowed = true;
  forgetBaiduPermission();
});

const count = (pattern: RegExp) => server.log.filter((l) => pattern.test(l.path)).length;

describe("cloud videos in a browser", () => {
  it("shares one ticket between two views of a WebDAV video, and the ticket plays", async () => {
    const source = { provider: "webdav" as const, connectionId, path: "/课/一.webm" };
    const before = count(/stream-ticket$/);
    const a = openDriveVideoSource(source, settings, { onUrl: () => {} }, "ws:r1", browser);
    const b = openDriveVideoSource(source, settings, { onUrl: () => {} }, "ws:r1", browser);
    const [ua, ub] = await Promise.all([a.ready, b.ready]);
    expect(ua).toBe(ub);
    expect(count(/stream-ticket$/) - before).toBe(1);
    expect(ua.startsWith(`${server.url}/api/integrations/stream/`)).toBe(true);
    expect(a.expiresAt()! - Date.now()).toBeGreaterThan(590_000);
    const played = await fetch(ua, { headers: { Range: "bytes=0-3" } });
    expect([played.status, await played.text()]).toEqual([206, "not "]);
    a.dispose(true);
    b.dispose(true);
    expect(sharedStreamKeys()).not.toContain(`webdav:${connectionId}:/课/一.webm`);
  });

  it("hands a Baidu video to the desktop when the server may not relay it, asking once in 30 s", async () => {
    server.integrations.switches.webVideoProxyAllowed = false;
    const source = { provider: "baidu" as const, fsId };
    const statusBefore = count(/baidu\/status$/);
    for (let i = 0; i < 2; i++) {
      const view = openDriveVideoSource(source, settings, { onUrl: () => {} }, "ws:r2", browser);
      await expect(view.ready).rejects.toMatchObject({ status: 403, code: "DESKTOP_REQUIRED" });
      view.dispose(true);
    }
    expect(count(/baidu\/status$/) - statusBefore).toBe(1);
    expect(count(/baidu\/stream-ticket/)).toBe(0);
  });
});

describe("cloud videos on the desktop", () => {
  const host = (fail: boolean) => {
    const calls: { command: string; args: Record<string, unknown> }[] = [];
    let n = 0;
    const seams: DriveVideoSeams = {
      host: () => async (command, args) => {
        calls.push({ command, args });
        if (command === "unregister_direct_stream") return null;
        if (fail) throw new Error("streamer refused");
        n += 1;
        return { streamId: `s${n}`, localUrl: `http://127.0.0.1:1/s/k/s${n}`, expiresAt: 0 };
      },
      fetch: (...a) => fetch(...a),
    };
    return { seams, calls };
  };

  it("streams through the host under one document id, and lets the stream go when disposed", async () => {
    const { seams, calls } = host(false);
    const view = openDriveVideoSource(
      { provider: "baidu", fsId },
      settings,
      { onUrl: () => {} },
      "ws:r3",
      seams,
    );
    expect(await view.ready).toBe("http://127.0.0.1:1/s/k/s1");
    const [register] = calls;
    // The host reads the whole registration from its `request` argument.
    const request = register?.args.request as Record<string, unknown>;
    expect(Object.keys(register?.args ?? {})).toEqual(["request"]);
    expect(request).toMatchObject({ filename: "二.webm", size: webm.length });
    expect(request.docId).toMatch(/^ws:r3:/);
    // The link's expiry stands in for the host's.
    expect(view.expiresAt()! - Date.now()).toBeGreaterThan(3_500_000);
    view.dispose(true);
    await new Promise((r) => setTimeout(r, 10));
    expect(calls.at(-1)).toEqual({ command: "unregister_direct_stream", args: { streamId: "s1" } });
  });

  it.each([
    { provider: "webdav" as const, falls: true },
    { provider: "baidu" as const, falls: false },
  ])(
    "a refused host stream of $provider falls back to a ticket: $falls",
    async ({ provider, falls }) => {
      const { seams } = host(true);
      const source =
        provider === "webdav"
          ? { provider, connectionId, path: "/课/一.webm" }
          : { provider, fsId };
      const view = openDriveVideoSource(
        source,
        settings,
        { onUrl: () => {} },
        `ws:${provider}`,
        seams,
      );
      if (falls) expect(await view.ready).toMatch(/\/api\/integrations\/stream\//);
      else await expect(view.ready).rejects.toMatchObject({ code: "DESKTOP_DIRECT_STREAM" });
      view.dispose(true);
    },
  );
});
