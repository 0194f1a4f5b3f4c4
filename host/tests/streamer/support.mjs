// What the streamer's checks share: the harness (the streamer without a
// window, driven line by line), the media stand-in, raw sockets and curl.
import { execFile, spawn } from "node:child_process";
import { createConnection } from "node:net";
import { createInterface } from "node:readline";

/** Starts the harness (`binary` with `args`); `env` adds the test policy's variables. */
export function startStreamer(binary, env = {}, args = []) {
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ["pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.(JSON.parse(line)));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  const call = (command) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      child.stdin.write(`${JSON.stringify(command)}\n`);
    });
  return {
    pid: child.pid,
    call,
    async register(request, window = "main") {
      const reply = await call({ register: request, window });
      if (reply.error) throw new Error(`register failed: ${reply.error}`);
      return reply.ok;
    },
    unregister: (streamId) => call({ unregister: streamId }),
    stderr: () => stderr,
    exited,
    async close() {
      child.stdin.end();
      return exited;
    },
  };
}

/** Sends `pieces` as separate writes, `gapMs` apart; resolves with every byte read until the server closes. */
export function rawRequest(port, pieces, { gapMs = 30, halfClose = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    const got = [];
    socket.on("data", (d) => got.push(d));
    // A server that closes on a bad head may do so while pieces are still being written.
    const closedByServer = (error) => error.code === "ECONNRESET" || error.code === "EPIPE";
    socket.on("error", (error) => (closedByServer(error) ? resolve(Buffer.concat(got)) : reject(error)));
    socket.on("close", () => resolve(Buffer.concat(got)));
    socket.on("connect", async () => {
      for (let i = 0; i < pieces.length; i++) {
        if (i > 0) await new Promise((r) => setTimeout(r, gapMs));
        if (socket.destroyed) return;
        socket.write(pieces[i]);
      }
      if (halfClose) socket.end();
    });
  });
}

/** The status and header lines of an answer read off the wire. */
export function headOf(bytes) {
  const text = bytes.toString("latin1");
  const end = text.indexOf("\r\n\r\n");
  const lines = (end < 0 ? text : text.slice(0, end)).split("\r\n");
  return { statusLine: lines[0], lines: lines.slice(1), body: end < 0 ? Buffer.alloc(0) : bytes.subarray(end + 4) };
}

/** Runs a program no one here wrote; resolves with its exit code and output. */
export function run(program, args, { input } = {}) {
  return new Promise((resolve) => {
    const child = execFile(program, args, { encoding: "buffer", maxBuffer: 1 << 30 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr: stderr.toString("utf8") }),
    );
    if (input !== undefined) child.stdin.end(input);
  });
}

/** `curl -sv` with `args`: the exit code, the body and the response header lines it printed. */
export async function curl(...args) {
  const result = await run("curl", ["-sv", "--max-time", "60", ...args]);
  const headers = result.stderr
    .split("\n")
    .filter((line) => line.startsWith("< "))
    .map((line) => line.slice(2).trim());
  return { ...result, headers, header: (name) => headerValue(headers, name) };
}

export function headerValue(lines, name) {
  const prefix = `${name.toLowerCase()}:`;
  const line = lines.find((l) => l.toLowerCase().startsWith(prefix));
  return line === undefined ? null : line.slice(prefix.length).trim();
}

/** Polls `check` until it holds, up to `ms`. */
export async function eventually(check, ms = 3000) {
  const until = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > until) return false;
    await new Promise((r) => setTimeout(r, 20));
  }
  return true;
}
