import { describe, expect, it } from "vitest";
import { decodeDelta, encodeDelta } from "./rasterProtocol";
import { makeStroke, point } from "../ink/testdata/strokeFixture";

describe("stroke delta", () => {
  it("round-trips strokes through one float buffer, six numbers a point", () => {
    const a = makeStroke({
      id: "a",
      points: [point(1, 2, { pressure: 0.3, tiltX: 5, timestamp: 9 }), point(3, 4)],
    });
    const b = makeStroke({ id: "b", points: [point(-1.5, 1e6)] });
    const delta = encodeDelta([a, b]);
    expect(delta.points.length).toBe(18);
    expect(delta.extended).toBeUndefined();
    expect(delta.strokes.map((s) => [s.id, s.pointCount])).toEqual([
      ["a", 2],
      ["b", 1],
    ]);
    expect("points" in delta.strokes[0]!).toBe(false);
    expect(decodeDelta(delta)).toEqual([a, b]);
  });

  it("carries points with other fields whole through the extended map", () => {
    const twisted = point(7, 8, { twist: 45 });
    const odd = { ...point(1, 1), pressure: "0.5" as unknown as number };
    const s = makeStroke({ points: [point(0, 0), twisted, odd] });
    const delta = encodeDelta([s]);
    expect(Object.keys(delta.extended ?? {})).toEqual(["6", "12"]);
    const [back] = decodeDelta(delta);
    expect(back!.points[1]).toEqual(twisted);
    expect(back!.points[2]).toEqual(odd);
  });

  it("rejects a buffer that does not match the point counts", () => {
    const delta = encodeDelta([makeStroke()]);
    expect(() => decodeDelta({ ...delta, points: new Float64Array(6) })).toThrow(/point count/);
  });
});
