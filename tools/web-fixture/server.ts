import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import { readFile } from "node:fs/promises";
import type { AddressInfo } from "node:net";
import path from "node:path";

export interface WebFixture {
  readonly port: number;
  close(): Promise<void>;
}

/** The flat colour of the colour page, which captures must show. */
export const BLOCK_COLOUR = "rgb(30, 144, 255)";

const SUFFIX = ".test.example";

const page = (title: string, body: string, style = "") =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>` +
  `<style>html,body{margin:0}${style}</style></head><body>${body}</body></html>`;

const PAGES: Record<string, () => string> = {
  "/": () =>
    page(
      "Long page",
      `<h1 id="top">Long page</h1>
       <p><a id="next" href="/colour">Colour page</a></p>
       <p><a id="blank" target="_blank" href="/colour?from=blank">In a new window</a></p>
       <p><button id="open" onclick="window.open('/colour?from=open')">window.open</button></p>
       <p><a id="private" href="/redirect/private">Private</a></p>
       <div style="height:4000px"></div>
       <h2 id="part-2">Part two</h2>
       <div style="height:2000px"></div>
       <script>
         // "/?y=N" scrolls to N and then shows as "/": only a restored anchor brings N back.
         const y = new URLSearchParams(location.search).get("y");
         if (y) addEventListener("load", () => { scrollTo(0, Number(y)); history.replaceState(null, "", "/"); });
       </script>`,
      "body{font:16px sans-serif;background:#fff}",
    ),
  "/colour": () =>
    page(
      "Colour page",
      `<a id="home" href="/" style="position:absolute;left:8px;top:8px;color:#fff">Home</a>`,
      `html,body{height:100%;background:${BLOCK_COLOUR}}`,
    ),
  // The colour page laid out wider than a half-screen pane, as many sites are.
  "/wide": () =>
    page(
      "Wide page",
      `<div style="width:1100px;height:40px"></div>`,
      `html,body{height:100%;background:${BLOCK_COLOUR}}`,
    ),
  // Blocks of flat colour at odd places, so that a crop shows where it was taken.
  "/blocks": () =>
    page(
      "Blocks",
      [
        [15, 12, 30, 20, "#d00000"],
        [60, 30, 40, 25, "#00a040"],
        [100, 5, 8, 50, "#f0d000"],
      ]
        .map(
          ([x, y, w, h, c]) =>
            `<div style="position:absolute;left:${x}px;top:${y}px;width:${w}px;height:${h}px;background:${c}"></div>`,
        )
        .join(""),
      `html,body{height:100%;background:${BLOCK_COLOUR}}`,
    ),
  "/video": () =>
    page(
      "Video",
      // No autoplay: it plays when clicked, as a user starts a video.
      `<video id="clip" src="/media/clip.webm" muted playsinline width="160" height="120"
         onclick="this.play()"></video>`,
    ),
  "/opener": () =>
    page(
      "Opener",
      `<script>window.open("/colour?from=open"); window.open("http://192.168.1.5/from-open");</script>`,
    ),
  "/fullscreen": () =>
    page(
      "Fullscreen",
      `<div id="stage" style="width:60px;height:40px;background:#c00"></div>
       <script>addEventListener("load", () => document.getElementById("stage").requestFullscreen())</script>`,
    ),
};

const REDIRECTS: Record<string, string> = {
  "/redirect/private": "http://192.168.1.5/",
  "/redirect/loopback": "http://127.0.0.1/",
  "/redirect/local": "http://printer.local/",
};

/** `mediaDir`: files served under /media/ by their plain name. */
export async function startWebFixture(mediaDir?: string): Promise<WebFixture> {
  const log: { host: string; path: string }[] = [];
  const server = createServer((req: IncomingMessage, res: ServerResponse) => {
    // Through a proxy the request line names the whole address.
    const target = new URL(req.url ?? "/", `http://${req.headers.host ?? "localhost"}`);
    if (!req.url?.startsWith("http://") && target.pathname === "/__control/log") {
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(log));
      return;
    }
    log.push({ host: target.hostname, path: target.pathname + target.search });
    if (!target.hostname.endsWith(SUFFIX)) {
      res.writeHead(502, { "content-type": "text/plain" }).end("not a fixture host");
      return;
    }
    const redirect = REDIRECTS[target.pathname];
    if (redirect) {
      res.writeHead(302, { location: redirect }).end();
      return;
    }
    if (target.pathname === "/attachment") {
      res
        .writeHead(200, {
          "content-type": "application/octet-stream",
          "content-disposition": 'attachment; filename="report.bin"',
        })
        .end(Buffer.alloc(4096, 7));
      return;
    }
    const media = /^\/media\/([A-Za-z0-9_-]+\.webm)$/.exec(target.pathname);
    if (media && mediaDir) {
      void readFile(path.join(mediaDir, media[1]!)).then(
        (bytes) => res.writeHead(200, { "content-type": "video/webm" }).end(bytes),
        () => res.writeHead(404, { "content-type": "text/plain" }).end("not found"),
      );
      return;
    }
    const body = PAGES[target.pathname];
    if (!body) {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found");
      return;
    }
    res
      .writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" })
      .end(body());
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: (server.address() as AddressInfo).port,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
