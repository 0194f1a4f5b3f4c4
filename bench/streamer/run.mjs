// The loopback media server against nginx on one 256 MiB file on 127.0.0.1,
// the streamer's harness and nginx each pinned to a core of their own:
// - warm: random aligned 64 KiB ranges of the cached first 24 MiB, one
//   request per connection (wrk), req/s and MiB/s as ratios to nginx serving
//   the same ranges from the file;
// - cold: 2 MiB open ranges read in order through a fresh stream whose
//   upstream is nginx, against curl reading the same ranges from nginx:
//   MiB/s as a ratio, upstream requests per MiB, and the harness's peak RSS
//   beside the fixed part it had before.
import { spawn, spawnSync } from "node:child_process";
import { randomFillSync } from "node:crypto";
import {
  chmodSync,
  closeSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  rmSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { createServer } from "node:net";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { startStreamer } from "../../host/tests/streamer/support.mjs";

const MiB = 1048576;
const FILE_MIB = 256;
const WARM_MIB = 24;
const WARM_SECONDS = 5;
const root = fileURLToPath(new URL("../..", import.meta.url));
const harness = join(root, "build/host/velto_streamer_harness");

for (const tool of ["nginx", "wrk", "curl", "taskset"]) {
  if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) {
    console.log(`streamer bench: ${tool} is missing (scripts/setup.sh installs it)`);
    process.exit(1);
  }
}
const cores = availableParallelism();
// The server under test and its reference get one core each; wrk gets four,
// so that it is never what limits them.
const pin = (core, argv) => (cores >= 8 ? ["taskset", "-c", String(core), ...argv] : argv);

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

const dir = mkdtempSync(join(tmpdir(), "velto-streamer-bench-"));
chmodSync(dir, 0o755);
const www = join(dir, "www");
mkdirSync(www);
chmodSync(www, 0o755);
const file = join(www, "big.bin");
{
  const fd = openSync(file, "w", 0o644);
  const block = Buffer.alloc(16 * MiB);
  for (let i = 0; i < FILE_MIB / 16; i++) writeSync(fd, randomFillSync(block));
  closeSync(fd);
}

const nginxPort = await freePort();
writeFileSync(
  join(dir, "nginx.conf"),
  `daemon off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 4096; }
http {
  access_log ${dir}/access.log;
  client_body_temp_path ${dir}/body; proxy_temp_path ${dir}/proxy; fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi; scgi_temp_path ${dir}/scgi;
  sendfile on;
  server { listen 127.0.0.1:${nginxPort}; root ${www}; }
}
`,
);
const [nginxProgram, ...nginxArgs] = pin(1, ["nginx", "-p", dir, "-c", join(dir, "nginx.conf")]);
const nginx = spawn(nginxProgram, nginxArgs, { stdio: "ignore" });
const direct = `http://127.0.0.1:${nginxPort}/big.bin`;
for (
  let i = 0;
  i < 200 && spawnSync("curl", ["-s", "-o", "/dev/null", "-r", "0-0", direct]).status !== 0;
  i++
) {
  await new Promise((r) => setTimeout(r, 25));
}

// taskset runs the harness in its own place: the pid is the harness's.
const [streamerProgram, ...streamerArgs] = pin(2, [harness]);
const streamer = startStreamer(
  streamerProgram,
  { VELTO_PROBE_UPSTREAM_ALLOW: `127.0.0.1:${nginxPort}` },
  streamerArgs,
);
const register = (name) =>
  streamer.register({ url: direct, filename: `${name}.mp4`, size: FILE_MIB * MiB });
const rss = () => {
  const status = readFileSync(`/proc/${streamer.pid}/status`, "utf8");
  const kib = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)[1]);
  return { now: kib("VmRSS") / 1024, peak: kib("VmHWM") / 1024 };
};
const upstreamRequests = () =>
  readFileSync(join(dir, "access.log"), "utf8").split("\n").filter(Boolean).length;

function wrk(url) {
  const script = join(dir, "ranges.lua");
  writeFileSync(
    script,
    `math.randomseed(7)
request = function()
  local i = math.random(0, ${(WARM_MIB * MiB) / 65536 - 1})
  local from = i * 65536
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. from .. "-" .. (from + 65535), ["Connection"] = "close" })
end
`,
  );
  const [program, ...args] = pin("3-6", [
    "wrk",
    "-t4",
    "-c64",
    `-d${WARM_SECONDS}s`,
    "-s",
    script,
    url,
  ]);
  const run = spawnSync(program, args, { encoding: "utf8" });
  const requests = Number(/Requests\/sec:\s+([\d.]+)/.exec(run.stdout)?.[1] ?? NaN);
  const errors = /Non-2xx or 3xx responses: (\d+)/.exec(run.stdout)?.[1];
  if (errors) throw new Error(`wrk saw ${errors} failed answers from ${url}`);
  return { requests, mib: (requests * 65536) / MiB };
}

function curlRanges(url, ranges) {
  const args = ["-s", "-o", "/dev/null", "-w", "%{size_download}\\n"];
  const argv = [];
  ranges.forEach(([from, to], i) => {
    if (i > 0) argv.push("--next");
    argv.push(...args, "-H", `Range: bytes=${from}-${to ?? ""}`, "-H", "Connection: close", url);
  });
  const started = performance.now();
  const run = spawnSync("curl", argv, { encoding: "utf8", maxBuffer: 1 << 24 });
  const seconds = (performance.now() - started) / 1000;
  const bytes = run.stdout
    .split("\n")
    .filter(Boolean)
    .map(Number)
    .reduce((a, b) => a + b, 0);
  return { seconds, bytes };
}

try {
  await streamer.call({ port: true });
  const fixed = rss();

  // Warm: the first 24 MiB fetched once, then only read from the cache.
  const warm = await register("warm");
  // One short range a chunk: no read-ahead past the 24 that fit.
  curlRanges(
    warm.localUrl,
    Array.from({ length: WARM_MIB }, (_, i) => [i * MiB, i * MiB + 99]),
  );
  await new Promise((r) => setTimeout(r, 300));
  const warmUpstream = upstreamRequests();
  const viaStreamer = wrk(warm.localUrl);
  if (upstreamRequests() !== warmUpstream) throw new Error("the warm run went upstream");
  const viaNginx = wrk(direct);
  await streamer.unregister(warm.streamId);

  // Cold: a fresh stream read in 2 MiB open ranges, in order.
  const opens = Array.from({ length: FILE_MIB / 2 }, (_, i) => i * 2 * MiB);
  const directRun = curlRanges(
    direct,
    opens.map((at) => [at, at + 2 * MiB - 1]),
  );
  const before = upstreamRequests();
  const cold = await register("cold");
  const streamed = curlRanges(
    cold.localUrl,
    opens.map((at) => [at, null]),
  );
  await new Promise((r) => setTimeout(r, 300));
  const fetched = upstreamRequests() - before;
  const peak = rss();
  if (streamed.bytes !== FILE_MIB * MiB || directRun.bytes !== FILE_MIB * MiB) {
    throw new Error(
      `short reads: streamer ${streamed.bytes}, nginx ${directRun.bytes} of ${FILE_MIB * MiB} bytes`,
    );
  }

  const ratio = (a, b) => `${(a / b).toFixed(2)}×`;
  console.log(
    `cores: harness, nginx and wrk pinned apart: ${cores >= 8 ? "yes" : "no (fewer than 8 cores)"}`,
  );
  console.log(`warm 64 KiB ranges, one per connection (wrk -t4 -c64, ${WARM_SECONDS} s):`);
  console.log(
    `  nginx (reference)   ${viaNginx.requests.toFixed(0).padStart(7)} req/s ${viaNginx.mib.toFixed(0).padStart(6)} MiB/s  1.00×`,
  );
  console.log(
    `  streamer            ${viaStreamer.requests.toFixed(0).padStart(7)} req/s ${viaStreamer.mib.toFixed(0).padStart(6)} MiB/s  ${ratio(viaStreamer.requests, viaNginx.requests)} nginx`,
  );
  const directMiB = FILE_MIB / directRun.seconds;
  const streamMiB = FILE_MIB / streamed.seconds;
  console.log(`cold 2 MiB open ranges over ${FILE_MIB} MiB, in order:`);
  console.log(`  curl from nginx (reference) ${directMiB.toFixed(0).padStart(6)} MiB/s  1.00×`);
  console.log(
    `  streamer over nginx         ${streamMiB.toFixed(0).padStart(6)} MiB/s  ${ratio(streamMiB, directMiB)} direct`,
  );
  console.log(`  upstream requests per MiB   ${(fetched / FILE_MIB).toFixed(2)}`);
  console.log(
    `  harness RSS: ${fixed.now.toFixed(1)} MiB before streaming, peak ${peak.peak.toFixed(1)} MiB (${(peak.peak - fixed.now).toFixed(1)} MiB above the fixed part; one stream's cache holds at most 24 MiB)`,
  );
} finally {
  await streamer.close();
  nginx.kill("SIGTERM");
  await new Promise((r) => nginx.once("exit", r));
  rmSync(dir, { recursive: true, force: true });
}
