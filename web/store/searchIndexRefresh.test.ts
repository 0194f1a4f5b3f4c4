import "fake-indexeddb/auto";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ManualClock, type Clock } from "../core/clock";
import { strokeSetHash } from "../db/normalise";
import { searchFullText } from "../library/model/searchIndex";
import { SEARCH_REFRESH_DELAY_MS, startSearchIndexRefresh } from "./searchIndexRefresh";
import { freshStore, sleep, stroke, TARGET, type Counted } from "./testSupport";
import { useVelStore } from "./useVelStore";

const store = () => useVelStore.getState();
const BOX = { minX: 0, minY: 0, maxX: 40, maxY: 20 };

let counted: Counted;
let clock: ManualClock;
let scheduled: number;
let stop: () => void;
beforeEach(async () => {
  counted = await freshStore();
  clock = new ManualClock();
  scheduled = 0;
  const counting: Clock = {
    now: () => clock.now(),
    setTimeout: (run, ms) => {
      scheduled += 1;
      return clock.setTimeout(run, ms);
    },
    clearTimeout: (handle) => clock.clearTimeout(handle),
  };
  stop = startSearchIndexRefresh(true, { clock: counting });
});
afterEach(() => stop());

const entries = () => counted.db.ftsEntries.toArray();
async function settle(check: () => Promise<boolean>) {
  clock.advance(SEARCH_REFRESH_DELAY_MS);
  for (let i = 0; i < 200 && !(await check()); i++) await sleep(5);
  expect(await check()).toBe(true);
}
const note = (id: string, content: string) => ({
  id,
  targetId: TARGET,
  layerId: "tool:text",
  content,
  x: 10,
  y: 20,
  width: 200,
  height: 100,
  collapsed: false,
  createdAt: 1,
  updatedAt: 1,
});
const transcription = (ids: string[], source: string, text: string, updatedAt: number) => ({
  clusterId: "C1",
  text,
  source,
  updatedAt,
  bbox: BOX,
  strokeCount: ids.length,
  strokeHash: strokeSetHash(ids),
});

describe("the search index refresh", () => {
  it("indexes a note 2.5 s after it changes and drops the entry of the last deleted note", async () => {
    expect(store().addNote(note("n1", "薛定谔方程 $i\\hbar$"))).toBe(true);
    clock.advance(SEARCH_REFRESH_DELAY_MS - 1);
    await sleep(20);
    expect(await entries()).toEqual([]);
    await settle(async () => (await entries()).length === 1);
    expect((await searchFullText("方程", { db: counted.db }))[0]).toMatchObject({
      id: "markdown:n1",
      latex: "i\\hbar",
      bbox: { minX: 10, minY: 20, maxX: 210, maxY: 120 },
    });
    expect(store().deleteNote(TARGET, "n1")).toBe(true);
    await settle(async () => (await entries()).length === 0);
  });

  it("keeps a workspace's entries when its content leaves memory, and reads the database otherwise", async () => {
    useVelStore.setState({ hydratedWorkspaceIds: ["ws1"] });
    store().addNote(note("n1", "保留的笔记"));
    await settle(async () => (await entries()).length === 1);
    // Unloaded from memory: nothing is scheduled, the entry stays.
    const before = scheduled;
    const { [TARGET]: _gone, ...rest } = store().notesByTarget;
    useVelStore.setState({ notesByTarget: rest, hydratedWorkspaceIds: [] });
    expect(scheduled).toBe(before);
    // A surface that loses its list without an unload is read from the database: no note there.
    useVelStore.setState({ notesByTarget: { ...rest, [TARGET]: [note("n1", "x")] } });
    useVelStore.setState({ notesByTarget: rest });
    await settle(async () => (await entries()).length === 0);
  });

  it("schedules nothing for plain new pen strokes, and does for strokes another window wrote", async () => {
    const a = stroke({
      id: "a",
      cluster_id: "C1",
      transcription: transcription(["a"], "local-ocr", "积分", 5),
    });
    useVelStore.setState({ strokesByTarget: { [TARGET]: [a] } });
    await settle(async () => (await entries()).length === 1);
    const before = scheduled;
    expect(store().addStroke(stroke({ id: "plain" }), "base")).toBe(true);
    expect(scheduled).toBe(before);
    useVelStore.setState({
      strokesByTarget: { [TARGET]: [...store().strokesByTarget[TARGET]!, stroke()] },
    });
    expect(scheduled).toBe(before + 1);
  });

  it("finds the new text of a cluster that changed in one window, not the old cloud text", async () => {
    const cloud = transcription(["a", "b"], "cloud-vlm", "旧的积分", 5);
    const ab = ["a", "b"].map((id) => stroke({ id, cluster_id: "C1", transcription: cloud }));
    useVelStore.setState({ strokesByTarget: { [TARGET]: ab } });
    await settle(async () => (await entries()).length === 1);
    // c joins the cluster, and a local transcription of all three arrives before the refresh runs.
    store().addStroke(stroke({ id: "c", cluster_id: "C1" }), "base");
    expect(
      store().saveLocalTranscription(
        store().strokesByTarget[TARGET]!,
        transcription(["a", "b", "c"], "local-ocr", "新的导数", 6),
      ),
    ).toBe(true);
    await settle(async () => (await searchFullText("导数", { db: counted.db })).length === 1);
    expect(await searchFullText("积分", { db: counted.db })).toEqual([]);
  });

  it("ignores the first load and stops on request", async () => {
    useVelStore.setState({ hydrated: false });
    useVelStore.setState({ hydrated: true, notesByTarget: { [TARGET]: [note("n1", "初次载入")] } });
    expect(scheduled).toBe(0);
    store().addNote(note("n2", "停止之后"));
    stop();
    clock.advance(SEARCH_REFRESH_DELAY_MS);
    await sleep(30);
    expect(await entries()).toEqual([]);
  });
});
