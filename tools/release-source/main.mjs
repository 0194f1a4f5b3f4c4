// Stand-in for the update release source: an HTTPS server on 127.0.0.1 that
// serves what a routes file describes, re-read on every request so a test can
// change a fault between two requests. Prints {"port": N} once listening and
// appends one JSON line per request to the log file.
//
//   node tools/release-source/main.mjs --cert C --key K --routes R --log L
//
// The routes file maps a path to a response:
//   {"/releases/latest.json": {"json": {...}}}        a JSON body
//   {"/x": {"status": 500}}                           a status (empty body)
//   {"/x": {"text": "not json"}}                      a text body
//   {"/x": {"file": "/path"}}                         a file's bytes
//   {"/x": {"redirect": "http://…", "status": 302}}   a Location header
//   {"/x": {"file": "…", "truncateAt": N}}            announce the whole length, send N bytes, cut
//   {"/x": {"file": "…", "stallAfter": N}}            send N bytes, then nothing (never ends)
//   {"/x": {"announce": N}}                           announce N bytes, send nothing more
//   {"/x": {"stall": true}}                           never answer
import { appendFileSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:https";
import { parseArgs } from "node:util";

const { values } = parseArgs({
  options: {
    cert: { type: "string" },
    key: { type: "string" },
    routes: { type: "string" },
    log: { type: "string" },
  },
});
for (const name of ["cert", "key", "routes", "log"]) {
  if (!values[name]) {
    process.stderr.write(`release-source: --${name} is required\n`);
    process.exit(2);
  }
}

const readRoutes = () => {
  try {
    return JSON.parse(readFileSync(values.routes, "utf8"));
  } catch (err) {
    process.stderr.write(`release-source: cannot read routes: ${err.message}\n`);
    return {};
  }
};

const held = new Set();

const server = createServer(
  { cert: readFileSync(values.cert), key: readFileSync(values.key) },
  (req, res) => {
    const path = new URL(req.url ?? "/", "https://127.0.0.1").pathname;
    const route = readRoutes()[path];
    appendFileSync(
      values.log,
      `${JSON.stringify({ method: req.method, path, accept: req.headers.accept ?? null, at: Date.now() })}\n`,
    );
    if (!route) {
      res.writeHead(404).end();
      return;
    }
    if (route.stall) {
      held.add(res);
      return;
    }
    if (route.redirect) {
      res.writeHead(route.status ?? 302, { Location: route.redirect }).end();
      return;
    }
    if (route.announce !== undefined) {
      res.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Length": String(route.announce),
      });
      res.flushHeaders();
      held.add(res);
      return;
    }
    if (route.json !== undefined || route.text !== undefined) {
      const body = route.text ?? JSON.stringify(route.json);
      res
        .writeHead(route.status ?? 200, {
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(body),
        })
        .end(body);
      return;
    }
    if (route.file) {
      const bytes = readFileSync(route.file);
      const size = statSync(route.file).size;
      res.writeHead(route.status ?? 200, {
        "Content-Type": "application/octet-stream",
        "Content-Length": String(size),
      });
      if (route.truncateAt !== undefined) {
        res.write(bytes.subarray(0, route.truncateAt), () => res.socket?.destroy());
        return;
      }
      if (route.stallAfter !== undefined) {
        res.write(bytes.subarray(0, route.stallAfter));
        held.add(res);
        return;
      }
      res.end(bytes);
      return;
    }
    res.writeHead(route.status ?? 200).end();
  },
);

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
});
const stop = () => {
  for (const res of held) res.socket?.destroy();
  server.close(() => process.exit(0));
  setTimeout(() => process.exit(0), 1000).unref();
};
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
