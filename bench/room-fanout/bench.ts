// One stroke op from a sender to every receiver of a room, from the sender's
// sendOp to the op decoded on each receiver: the stand-in's room with the real
// room clients against a bare `ws` relay that forwards the same bytes to bare
// clients decoding them alike. Prints p50 and p99 of each and room ÷ bare.
import { WebSocketServer, WebSocket } from "ws";
import type { AddressInfo } from "node:net";
import { CollabRoomClient, type RoomSocketConstructor } from "../../web/collab/model/roomClient";
import { decodeRoomOp, encodeRoomOpMessage } from "../../web/collab/model/roomCodec";
import type { SyncOp } from "../../web/sync/model/ops";
import { startSyncServer } from "../../tools/sync-server/server";

const RECEIVERS = [2, 10, 50];
const WARMUP = 10;
const OPS = 300;
// Bare and room take turns, so a machine that gets busier mid-run weighs on both alike.
const ROUNDS = 3;
const POINTS = 200;
const Ws = WebSocket as unknown as RoomSocketConstructor;

function strokeOp(n: number, documentId: string): SyncOp {
  let x = 100;
  const points = Array.from({ length: POINTS }, (_, i) => ({
    x: (x += 1.37),
    y: 200 + Math.sin(i / 9) * 40,
    pressure: 0.4 + (i % 10) / 40,
    tiltX: 0,
    tiltY: 0,
    timestamp: 1_000 + i * 8,
  }));
  return {
    opId: `${String(n).padStart(16, "0")}-${documentId}`,
    documentId,
    collection: "strokes",
    entityId: `s${n}`,
    timestamp: n,
    action: "put",
    value: { id: `s${n}`, targetId: `board:${documentId}`, layerId: "tool:gel", points },
  };
}

const quantile = (sorted: number[], q: number) =>
  sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;

/** Sends ops one at a time; each resolves when every receiver decoded it. */
async function measure(
  receivers: number,
  send: (n: number) => void,
  onDecoded: (listener: (n: number) => void) => void,
): Promise<number[]> {
  const latencies: number[] = [];
  let pending = 0;
  let current = -1;
  let sentAt = 0;
  let done: () => void = () => {};
  onDecoded((n) => {
    if (n !== current) return;
    if (current >= WARMUP) latencies.push(performance.now() - sentAt);
    if (--pending === 0) done();
  });
  for (let n = 0; n < WARMUP + OPS; n++) {
    const all = new Promise<void>((resolve) => (done = resolve));
    current = n;
    pending = receivers;
    sentAt = performance.now();
    send(n);
    await all;
  }
  return latencies.sort((a, b) => a - b);
}

const opNumber = (op: SyncOp) => Number(op.opId.slice(0, 16));

async function roomRun(receivers: number): Promise<number[]> {
  const server = await startSyncServer({ tokens: ["bench-token"] });
  const workspaceId = `ws-${receivers}`;
  server.rooms.book.set("bench-share-token", {
    shareId: "bench-share",
    workspaceId,
    ownerUserId: "acct-1",
    permission: "edit",
    protect_owner_layer: false,
  });
  const connect = async (client: CollabRoomClient) => {
    const ready = new Promise<void>((resolve) =>
      client.on("status", (e) => e.status === "connected" && resolve()),
    );
    client.connect();
    await ready;
    return client;
  };
  const common = { serverUrl: server.url, nickname: "bench" };
  const sender = await connect(
    new CollabRoomClient(
      { ...common, mode: "owner", shareId: "bench-share", authToken: "bench-token" },
      Ws,
    ),
  );
  const guests = await Promise.all(
    Array.from({ length: receivers }, () =>
      connect(new CollabRoomClient({ ...common, mode: "guest", token: "bench-share-token" }, Ws)),
    ),
  );
  const latencies = await measure(
    receivers,
    (n) => {
      if (sender.sendOp(strokeOp(n, workspaceId)) !== "sent") throw new Error("op not sent");
    },
    (listener) => {
      for (const guest of guests) guest.on("op", (e) => listener(opNumber(e.op)));
    },
  );
  for (const client of [sender, ...guests]) client.disconnect();
  await server.close();
  return latencies;
}

async function bareRun(receivers: number): Promise<number[]> {
  const wss = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((resolve) => wss.once("listening", resolve));
  wss.on("connection", (socket) =>
    socket.on("message", (data, isBinary) => {
      for (const other of wss.clients)
        if (other !== socket && other.readyState === other.OPEN)
          other.send(data, { binary: isBinary });
    }),
  );
  const url = `ws://127.0.0.1:${(wss.address() as AddressInfo).port}`;
  const open = async () => {
    const socket = new WebSocket(url);
    await new Promise((resolve) => socket.once("open", resolve));
    return socket;
  };
  const sender = await open();
  const clients = await Promise.all(Array.from({ length: receivers }, open));
  const latencies = await measure(
    receivers,
    (n) => sender.send(encodeRoomOpMessage(strokeOp(n, "ws-bare"), true)!),
    (listener) => {
      for (const client of clients)
        client.on("message", (data) => {
          const message = JSON.parse(data.toString()) as { op: SyncOp };
          const op = decodeRoomOp(message.op);
          if (op) listener(opNumber(op));
        });
    },
  );
  for (const socket of [sender, ...clients]) socket.terminate();
  await new Promise((resolve) => wss.close(resolve));
  return latencies;
}

console.log(
  `room fan-out: one ${POINTS}-point stroke op, sendOp to decoded on every receiver (${ROUNDS} rounds of ${OPS})`,
);
console.log("  receivers  room p50/p99 ms  bare p50/p99 ms  room/bare p50  room/bare p99");
for (const receivers of RECEIVERS) {
  const bare: number[] = [];
  const room: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    bare.push(...(await bareRun(receivers)));
    room.push(...(await roomRun(receivers)));
  }
  bare.sort((a, b) => a - b);
  room.sort((a, b) => a - b);
  const [r50, r99, b50, b99] = [
    quantile(room, 0.5),
    quantile(room, 0.99),
    quantile(bare, 0.5),
    quantile(bare, 0.99),
  ];
  console.log(
    `  ${String(receivers).padStart(9)}  ${`${r50.toFixed(2)}/${r99.toFixed(2)}`.padStart(15)}` +
      `  ${`${b50.toFixed(2)}/${b99.toFixed(2)}`.padStart(15)}` +
      `  ${(r50 / b50).toFixed(2).padStart(13)}  ${(r99 / b99).toFixed(2).padStart(13)}`,
  );
}
console.log("  aim: room/bare p99 <= 1.3");
process.exit(0);
