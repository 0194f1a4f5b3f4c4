// Drives the multi-window bus and the pop-out journal in real pages for bus.spec.mjs.
import { VeltoDB } from "../../../db/schema";
import type { BusMessage } from "../../../platform/busMessages";
import { BUS_CHANNEL_NAME, createMultiWindowBus } from "../../../platform/multiWindowBus";
import { replayPopoutJournal } from "../../../store/popoutJournal";
import { bootStore } from "../../../app/boot";
import { useVelStore } from "../../../store/useVelStore";
import { expose, report } from "./report";

const received: BusMessage[] = [];
const bus = createMultiWindowBus(window);
bus.subscribe((message) => received.push(message));

/** One handle on the shared database that counts the stroke rows this page writes. */
let strokePuts = 0;
const db = new VeltoDB("bus-race");
db.use({
  stack: "dbcore",
  name: "countStrokePuts",
  create(down) {
    return {
      ...down,
      table(name) {
        const table = down.table(name);
        if (name !== "strokes") return table;
        return {
          ...table,
          mutate(req) {
            if (req.type === "put") strokePuts += req.values.length;
            return table.mutate(req);
          },
        };
      },
    };
  },
});
const persistence = bootStore({ db: () => db, bus });

expose({
  senderId: () => bus.senderId,
  publish: (workspaceId: string) => bus.publish({ type: "spatial-links-updated", workspaceId }),
  /** Any message, sound or not, published the way the app publishes. */
  send: (message: BusMessage) => bus.publish(message),
  received: () => received,
  /** Posts envelopes straight onto the channel, as another window's bus would. */
  postRaw(envelopes: unknown[]) {
    const channel = new BroadcastChannel(BUS_CHANNEL_NAME);
    for (const e of envelopes) channel.postMessage(e);
    channel.close();
  },
  async popoutEdit(winId: string) {
    await db.open();
    useVelStore.setState({
      hydrated: true,
      documents: [{ id: "doc1", title: "画布", kind: "board", syncState: "synced" }],
      layers: useVelStore
        .getState()
        .layers.map((l) => (l.id === "base" ? { ...l, locked: false } : l)),
    });
    persistence.configurePopoutVelCheckpoint(winId);
    const ok = useVelStore.getState().addStroke(
      {
        id: "race-stroke",
        targetId: "board:doc1",
        points: [{ x: 1, y: 2, pressure: 0.5, tiltX: 0, tiltY: 0, timestamp: 0 }],
        brush: { id: "gel", kind: "gel", color: "#202124", size: 2, opacity: 1, smoothing: 0.3 },
        bbox: { minX: 1, minY: 2, maxX: 1, maxY: 2 },
        cluster_id: null,
        dirty: false,
        createdAt: 1,
        updatedAt: 1,
      },
      "base",
    );
    persistence.checkpointPopoutVel();
    return ok;
  },
  async popoutFlush() {
    await persistence.flushPersistence();
    return strokePuts;
  },
  async mainReplay(winId: string) {
    await db.open();
    const result = await replayPopoutJournal(winId, { db, storage: localStorage });
    return { strokePuts, targets: [...result.targets.keys()] };
  },
  async rowCount() {
    return { strokes: await db.strokes.count(), queued: await db.syncOpsV2.count() };
  },
  journal: (winId: string) => localStorage.getItem(`velto:popout-vel:${winId}`),
});

void report(() => "ready");
