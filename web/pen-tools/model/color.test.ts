import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  colorForDarkSurface,
  colorForLightSurface,
  colorRamp,
  contrastRatio,
  hexToHsl,
  hexToRgb,
  hslToHex,
  normalizeHexColor,
  parseCssRgb,
  prismAngleOf,
  prismColor,
  PRISM_STOPS,
  quickColors,
  readableTextColor,
  relativeLuminance,
  rgbToHex,
  sameColor,
} from "./color";
import { oracle, PROPERTY_SEED } from "./testdata/oracle";

describe("normalizeHexColor", () => {
  it.each([
    ["  #abc ", "#AABBCC"],
    ["12345678", "#123456"],
    ["#12345", null],
    ["#1e2430", "#1E2430"],
    ["3758cz", null],
    ["", null],
    [42, null],
  ])("%j gives %j", (input, output) => {
    expect(normalizeHexColor(input)).toBe(output);
  });
});

describe("RGB and HSL", () => {
  it("rounds and clamps channels", () => {
    expect(rgbToHex(-4, 255.6, 127.5)).toBe("#00FF80");
    expect(hexToRgb("#A93F35")).toEqual({ r: 169, g: 63, b: 53 });
    expect(hexToRgb("nope")).toBeNull();
  });

  it("gives an invalid colour 0, 0, 0 and a grey no hue or saturation", () => {
    expect(hexToHsl("#xyz")).toEqual({ h: 0, s: 0, l: 0 });
    const grey = hexToHsl("#808080");
    expect([grey.h, grey.s]).toEqual([0, 0]);
  });

  it("takes the hue modulo 360 and clamps the rest", () => {
    expect(hslToHex(480, 50, 50)).toBe(hslToHex(120, 50, 50));
    expect(hslToHex(-240, 50, 50)).toBe(hslToHex(120, 50, 50));
    expect(hslToHex(10, 150, -3)).toBe("#000000");
  });

  const seeds = () => {
    const out: string[] = [];
    let s = PROPERTY_SEED;
    for (let i = 0; i < 60; i++) {
      s = (s * 1664525 + 1013904223) >>> 0;
      out.push(`#${(s >>> 8).toString(16).padStart(6, "0").toUpperCase()}`);
    }
    return [...out, "#FFFFFF", "#000000", "#2563EB", "#FACC15"];
  };

  it("matches colorsys for hexToHsl and hslToHex", () => {
    const colours = seeds();
    const hsl = oracle<[number, number, number]>(colours.map((hex) => ({ op: "hsl", hex })));
    colours.forEach((hex, i) => {
      const mine = hexToHsl(hex);
      const [h, s, l] = hsl[i]!;
      expect(mine.s).toBeCloseTo(s, 9);
      expect(mine.l).toBeCloseTo(l, 9);
      if (s > 0) expect(mine.h).toBeCloseTo(h, 9);
    });
    const triples = colours.map((_, i) => ({
      op: "hex",
      h: i * 37.5,
      s: (i * 13) % 101,
      l: (i * 29) % 101,
    }));
    const hexes = oracle<string>(triples);
    triples.forEach((t, i) => {
      const mine = hexToRgb(hslToHex(t.h, t.s, t.l))!;
      const want = hexToRgb(hexes[i]!)!;
      for (const k of ["r", "g", "b"] as const)
        expect(Math.abs(mine[k] - want[k])).toBeLessThanOrEqual(1);
    });
  });

  it("round-trips every colour through HSL", () => {
    fc.assert(
      fc.property(fc.integer({ min: 0, max: 0xffffff }), (n) => {
        const hex = `#${n.toString(16).padStart(6, "0").toUpperCase()}`;
        const { h, s, l } = hexToHsl(hex);
        expect(hslToHex(h, s, l)).toBe(hex);
      }),
      { seed: PROPERTY_SEED, numRuns: 500 },
    );
  });
});

describe("luminance and contrast", () => {
  it("gives black on white 21", () => {
    expect(contrastRatio("#000", "#FFF")).toBeCloseTo(21, 12);
    expect(contrastRatio("#FFF", "#000")).toBeCloseTo(21, 12);
    expect(relativeLuminance("oops")).toBe(0);
  });

  it("matches the WCAG formula computed in Python", () => {
    const colours = ["#2563EB", "#FACC15", "#202124", "#0A0A0A", "#808080", "#E11D48"];
    const want = oracle<number>(colours.map((hex) => ({ op: "luminance", hex })));
    colours.forEach((hex, i) => expect(relativeLuminance(hex)).toBeCloseTo(want[i]!, 12));
  });

  it.each([
    ["#FACC15", "#16171B"],
    ["#172554", "#FFFFFF"],
    ["#FFFFFF", "#16171B"],
  ])("readableTextColor(%s) is %s", (colour, text) => {
    expect(readableTextColor(colour)).toBe(text);
  });

  it("compares colours after normalising them", () => {
    expect(sameColor("#3758ca", "3758CA")).toBe(true);
    expect(sameColor("#fff", "#FFFFFE")).toBe(false);
    expect(sameColor("oops", "oops")).toBe(false);
  });
});

describe("surface adjustments", () => {
  it("lifts a dark ink for a dark surface and leaves a light one", () => {
    const lifted = colorForDarkSurface("#202124");
    expect(hexToHsl(lifted).l).toBeGreaterThanOrEqual(70);
    expect(colorForDarkSurface("#60A5FA")).toBe("#60A5FA");
    expect(colorForDarkSurface("junk")).toBe("junk");
    // A saturated dark blue keeps its hue and gets at least 86 saturation.
    const blue = hexToHsl(colorForDarkSurface("#172554"));
    expect(blue.s).toBeGreaterThanOrEqual(85.5);
    expect(blue.l).toBeGreaterThanOrEqual(65.5);
    expect(blue.l).toBeLessThanOrEqual(72.5);
  });

  it("darkens only pale inks for a light surface", () => {
    expect(colorForLightSurface("#FFFFFF")).toBe("#707582");
    expect(colorForLightSurface("#202124")).toBe("#202124");
  });
});

describe("parseCssRgb", () => {
  it.each([
    ["rgb(10, 20, 30)", { r: 10, g: 20, b: 30, a: 1 }],
    ["rgba(10,20,30,0.5)", { r: 10, g: 20, b: 30, a: 0.5 }],
    ["rgb(10 20 30 / 40%)", { r: 10, g: 20, b: 30, a: 0.4 }],
    ["rgba(1.5, 2, 3, .25)", { r: 1.5, g: 2, b: 3, a: 0.25 }],
    ["rgba(0, 0, 0, 0)", null],
    ["color(srgb 1 0 0)", null],
    ["oklch(0.6 0.1 200)", null],
    ["transparent", null],
  ])("%s gives %j", (text, result) => {
    expect(parseCssRgb(text)).toEqual(result);
  });
});

describe("the prism", () => {
  it.each([
    [0, "#E11D48"],
    [Number.NaN, "#E11D48"],
    [10, "#E32135"],
    [73, "#2563EB"],
    [85, "#7C3AED"],
    [200, "#7C3AED"],
  ])("prismColor(%s) is %s", (angle, colour) => {
    expect(prismColor(angle)).toBe(colour);
  });

  it.each([
    ["#808080", 73],
    ["nonsense", 73],
    ["#2563EB", 73],
    ["#E11D48", 5],
    ["#7C3AED", 85],
  ])("prismAngleOf(%s) is %s", (colour, angle) => {
    expect(prismAngleOf(colour)).toBeCloseTo(angle, 9);
  });

  it("finds every stop and every rounded point between stops again", () => {
    for (const stop of PRISM_STOPS) expect(prismAngleOf(stop.color)).toBeCloseTo(stop.angle, 9);
    fc.assert(
      fc.property(fc.integer({ min: 10, max: 170 }), (half) => {
        const angle = half / 2;
        // Rounding the channels moves the colour by under one unit per channel.
        expect(Math.abs(prismAngleOf(prismColor(angle)) - angle)).toBeLessThan(0.6);
      }),
      { seed: PROPERTY_SEED, numRuns: 200 },
    );
  });
});

describe("colorRamp", () => {
  it("is the fixed list for #2563EB", () => {
    expect(colorRamp("#2563eb")).toEqual([
      "#DBEAFE",
      "#ACCFFB",
      "#74A9F6",
      "#2563EB",
      "#2053BD",
      "#244892",
      "#213E78",
      "#1E3A5F",
    ]);
  });

  it("puts white first and greys down to lightness 4 after it", () => {
    const ramp = colorRamp("#FFFFFF");
    expect(ramp[0]).toBe("#FFFFFF");
    expect(ramp.slice(1)).toEqual(
      Array.from({ length: 7 }, (_, i) => hslToHex(0, 0, 96 - (92 * (i + 1)) / 7)),
    );
    expect(hexToHsl(ramp[7]!).l).toBeCloseTo(4, 0);
  });

  it("tints above and shades below a coloured base in its middle", () => {
    const ramp = colorRamp("#DC2626", 8);
    expect(ramp[3]).toBe("#DC2626");
    const lightness = ramp.map((c) => hexToHsl(c).l);
    for (let i = 1; i < 8; i++) expect(lightness[i]!).toBeLessThan(lightness[i - 1]!);
  });

  it.each([
    [1, ["#DC2626"]],
    [0, []],
    [-3, []],
  ])("with %s steps gives %j", (n, ramp) => {
    expect(colorRamp("#DC2626", n)).toEqual(ramp);
  });

  it("uses #808080 for an invalid base and 8 steps for a count that is not finite", () => {
    const ramp = colorRamp("oops", Number.POSITIVE_INFINITY);
    expect(ramp).toHaveLength(8);
    expect(ramp).toContain("#808080");
  });
});

describe("quickColors", () => {
  it("takes three distinct valid recent colours and the defaults", () => {
    expect(quickColors(["#dc2626", "oops", "#DC2626", "#111111", "#222222", "#333333"])).toEqual([
      "#DC2626",
      "#111111",
      "#222222",
      "#1E2430",
      "#2563EB",
    ]);
    expect(quickColors([]).slice(0, 3)).toEqual(["#1E2430", "#DC2626", "#2563EB"]);
  });
});
