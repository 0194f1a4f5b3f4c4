// A small static server on 127.0.0.1 with a free port, for the built front end.
// `mounts` maps URL prefixes to folders; the longest matching prefix wins.
import { createReadStream } from "node:fs";
import { stat } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".ttf": "font/ttf",
  ".wasm": "application/wasm",
  ".pdf": "application/pdf",
  ".txt": "text/plain; charset=utf-8",
  ".map": "application/json",
};

/** A path naming no file: not under /assets/ and with no dot in its last segment. */
const isRouteLike = (pathname) =>
  !pathname.startsWith("/assets/") &&
  !pathname.startsWith("/test/") &&
  !pathname.split("/").pop().includes(".");

function resolveFile(mounts, pathname) {
  const prefix = mounts.find(([p]) => pathname.startsWith(p));
  if (!prefix) return null;
  const [mount, folder] = prefix;
  const rel = decodeURIComponent(pathname.slice(mount.length)) || "index.html";
  const file = path.resolve(folder, rel);
  // Never serve outside the mounted folder.
  if (file !== folder && !file.startsWith(folder + path.sep)) return null;
  return file;
}

export function startStaticServer(mountTable) {
  const mounts = Object.entries(mountTable)
    .map(([p, folder]) => [p, path.resolve(folder)])
    .sort((a, b) => b[0].length - a[0].length);
  const server = createServer(async (req, res) => {
    try {
      const { pathname } = new URL(req.url ?? "/", "http://127.0.0.1");
      let file = resolveFile(mounts, pathname);
      let info = file ? await stat(file).catch(() => null) : null;
      if (info?.isDirectory()) {
        file = path.join(file, "index.html");
        info = await stat(file).catch(() => null);
      }
      // Addresses of the app's own routes get its page, as the host's asset server does.
      const root = mounts.find(([p]) => p === "/");
      if ((!file || !info?.isFile()) && root && isRouteLike(pathname)) {
        file = path.join(root[1], "index.html");
        info = await stat(file).catch(() => null);
      }
      if (!file || !info?.isFile()) {
        res.writeHead(404, { "content-type": "text/plain; charset=utf-8" }).end("not found");
        return;
      }
      res.writeHead(200, {
        "content-type": CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream",
        "content-length": info.size,
        "cache-control": "no-store",
      });
      if (req.method === "HEAD") res.end();
      else createReadStream(file).pipe(res);
    } catch (err) {
      res.writeHead(500).end(String(err));
    }
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        baseUrl: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}
