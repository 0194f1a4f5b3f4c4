import { describe, expect, it } from "vitest";
import { frameRasterScale, SharedPdfLoads, type LoadedPdfDocument } from "./sharedPdfLoads";

function fakePdf() {
  let destroyed = 0;
  const pdf: LoadedPdfDocument = {
    numPages: 3,
    getPage: () => Promise.reject(new Error("unused")),
    destroy: () => void destroyed++,
  };
  return { pdf, destroyed: () => destroyed };
}

describe("shared PDF loads", () => {
  it("loads once for every frame of a document and destroys it after the last leaves", async () => {
    const loads = new SharedPdfLoads();
    const { pdf, destroyed } = fakePdf();
    let started = 0;
    const load = async () => (started++, pdf);
    const seen: unknown[] = [];
    const a = loads.listen(["ws", "d", "sha"], load, (s) => seen.push(s.pdf));
    const b = loads.listen(["ws", "d", "sha"], load, (s) => seen.push(s.pdf));
    await Promise.resolve();
    await Promise.resolve();
    expect(started).toBe(1);
    expect(seen).toEqual([pdf, pdf]);
    a();
    expect(destroyed()).toBe(0);
    b();
    expect(destroyed()).toBe(1);
    expect(loads.size).toBe(0);
  });

  it.each([
    [{ name: "PasswordException" }, "这份 PDF 需要密码"],
    [new Error("broken xref"), "无法打开 PDF"],
  ])("shows %s as %s", async (error, text) => {
    const loads = new SharedPdfLoads();
    const states: unknown[] = [];
    loads.listen(
      ["w", "d", "s"],
      () => Promise.reject(error),
      (s) => states.push(s.error),
    );
    await new Promise((r) => setTimeout(r, 0));
    expect(states).toEqual([text]);
  });

  it("aborts a load still running when its last frame goes, silently", async () => {
    const loads = new SharedPdfLoads();
    let signal: AbortSignal | undefined;
    const states: unknown[] = [];
    const leave = loads.listen(
      ["w", "d", "s"],
      (s) =>
        new Promise((_, reject) => {
          signal = s;
          s.addEventListener("abort", () =>
            reject(Object.assign(new Error("x"), { name: "AbortError" })),
          );
        }),
      (s) => states.push(s),
    );
    leave();
    await new Promise((r) => setTimeout(r, 0));
    expect(signal?.aborted).toBe(true);
    expect(states).toEqual([]);
  });

  it("renders a page at the frame's on-screen scale", () => {
    expect(frameRasterScale({ width: 612, height: 792 }, { w: 612, h: 792 }, 2)).toBe(2);
    expect(frameRasterScale({ width: 612, height: 792 }, { w: 10, h: 10 }, 0.0001)).toBe(1 / 792);
  });
});
