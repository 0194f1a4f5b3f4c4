import { describe, expect, it } from "vitest";
import { SyncHttpError } from "../../sync/model/errors";
import {
  LOGIN_EXPIRED,
  progressLine,
  SOURCE_MISSING,
  SourceLoader,
  type SourceOpenInput,
} from "./sourceLoader";

const doc = (id: string, sha?: string) => ({
  doc: { id, title: `${id}.pdf`, ...(sha ? { sourceSha256: sha } : {}) },
});
const tick = () => new Promise((r) => setTimeout(r, 0));

function loader(options: { local?: Record<string, Blob>; signedIn?: boolean } = {}) {
  const opened: SourceOpenInput[] = [];
  const answers: ((value: Uint8Array | Error) => void)[] = [];
  const instance = new SourceLoader({
    localBlob: async (sha) => options.local?.[sha],
    settings: () => (options.signedIn === false ? null : { serverUrl: "http://s", authToken: "t" }),
    download: (input) => {
      opened.push(input);
      return new Promise((resolve, reject) =>
        answers.push((v) => (v instanceof Error ? reject(v) : resolve({ bytes: v }))),
      );
    },
  });
  return { instance, opened, answers };
}

describe("the source loader", () => {
  it("takes a local blob at once and downloads only what is missing", async () => {
    const { instance, opened } = loader({ local: { a: new Blob([new Uint8Array([1, 2])]) } });
    instance.show([doc("A", "a"), doc("B", "b"), doc("C")]);
    await tick();
    const states = instance.snapshot();
    expect(states.get("A")?.source?.bytes).toEqual(new Uint8Array([1, 2]));
    expect(states.get("B")).toMatchObject({ loading: true, downloading: true });
    expect(states.get("C")?.error).toBe(SOURCE_MISSING);
    expect(opened.map((o) => o.doc.id)).toEqual(["B"]);
  });

  it("aborts a hidden document's load and starts over when it shows again", async () => {
    const { instance, opened } = loader();
    instance.show([doc("B", "b")]);
    await tick();
    instance.show([]);
    expect(opened[0]!.signal.aborted).toBe(true);
    expect(instance.snapshot().has("B")).toBe(false);
    instance.show([doc("B", "b")]);
    await tick();
    expect(opened).toHaveLength(2);
    expect(opened[1]!.signal.aborted).toBe(false);
  });

  it("tells an expired login apart, and a retry loads again", async () => {
    const { instance, opened, answers } = loader();
    instance.show([doc("B", "b")]);
    await tick();
    answers[0]!(new SyncHttpError(401));
    await tick();
    expect(instance.snapshot().get("B")).toMatchObject({ error: LOGIN_EXPIRED, authExpired: true });
    instance.retry("B");
    await tick();
    answers[1]!(new Uint8Array([9]));
    await tick();
    expect(instance.snapshot().get("B")?.source?.bytes).toEqual(new Uint8Array([9]));
    expect(opened).toHaveLength(2);
  });

  it("fails without sync settings and reports other errors by their message", async () => {
    const off = loader({ signedIn: false });
    off.instance.show([doc("B", "b")]);
    await tick();
    expect(off.instance.snapshot().get("B")?.error).toBe(SOURCE_MISSING);
    const on = loader();
    on.instance.show([doc("B", "b")]);
    await tick();
    on.answers[0]!(new Error("文件校验失败，请重新下载"));
    await tick();
    expect(on.instance.snapshot().get("B")).toMatchObject({ error: "文件校验失败，请重新下载" });
  });

  it.each([
    [{ percent: 37.9, loaded: 1_258_291, total: 3_565_158 }, "37% · 1.2 MB / 3.4 MB"],
    [{ percent: 0, loaded: 0, total: null }, "0% · 0.0 MB"],
  ])("writes progress %j as %s", (progress, text) => {
    expect(progressLine(progress)).toBe(text);
  });
});
