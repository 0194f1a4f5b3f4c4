import { readFileSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { REFRACTION_PRESETS, bucketName, buildDisplacementMap } from "./refraction";

// Decodes an 8-bit RGBA PNG (all five row filters) with Node's zlib.
function decodePng(bytes: Buffer): { width: number; height: number; rgba: Uint8Array } {
  let at = 8;
  const idat: Buffer[] = [];
  let width = 0;
  let height = 0;
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString("latin1", at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (kind === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 6) throw new Error("expected 8-bit RGBA");
    } else if (kind === "IDAT") idat.push(data);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const rgba = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]!;
    for (let x = 0; x < stride; x++) {
      const value = raw[y * (stride + 1) + 1 + x]!;
      const left = x >= 4 ? rgba[y * stride + x - 4]! : 0;
      const up = y > 0 ? rgba[(y - 1) * stride + x]! : 0;
      const upLeft = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4]! : 0;
      const paeth = () => {
        const p = left + up - upLeft;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)];
        return a <= b && a <= c ? left : b <= c ? up : upLeft;
      };
      const predictor = [0, left, up, (left + up) >> 1, filter === 4 ? paeth() : 0][filter]!;
      rgba[y * stride + x] = (value + predictor) & 255;
    }
  }
  return { width, height, rgba };
}

describe("displacement maps", () => {
  it.each(REFRACTION_PRESETS.map((preset) => [preset.id, preset] as const))(
    "%s matches its golden PNG",
    (_id, preset) => {
      const golden = decodePng(
        readFileSync(new URL(`./testdata/refract-${preset.bucket}.png`, import.meta.url)),
      );
      const map = buildDisplacementMap(preset);
      expect([map.width, map.height]).toEqual([golden.width, golden.height]);
      expect(map.scale).toBe(preset.fixedScale);
      // The golden is computed by a separate implementation; libm's last bits may
      // move a channel that sits exactly on a rounding edge by one.
      let worst = 0;
      let differing = 0;
      for (let k = 0; k < golden.rgba.length; k++) {
        const delta = Math.abs(map.rgba[k]! - golden.rgba[k]!);
        worst = Math.max(worst, delta);
        if (delta > 0) differing++;
      }
      expect(worst).toBeLessThanOrEqual(1);
      expect(differing).toBeLessThan(golden.rgba.length / 100);
    },
  );

  it("outside the shape the offset is zero and the channels sit at the middle", () => {
    const orb = buildDisplacementMap(REFRACTION_PRESETS.find((preset) => preset.bucket === "orb")!);
    // the disc leaves the map's corner pixel outside
    expect(Array.from(orb.rgba.subarray(0, 4))).toEqual([128, 128, 128, 255]);
  });

  it("the strongest offsets use the full channel range of the fixed scale", () => {
    for (const preset of REFRACTION_PRESETS) {
      const { rgba } = buildDisplacementMap(preset);
      let lo = 255;
      let hi = 0;
      for (let k = 0; k < rgba.length; k += 4) {
        lo = Math.min(lo, rgba[k]!, rgba[k + 1]!);
        hi = Math.max(hi, rgba[k]!, rgba[k + 1]!);
      }
      // natural scale is twice the peak offset, so the peak lands at 0 or 255
      expect([lo, hi].some((edge) => edge === 0 || edge === 255)).toBe(true);
    }
  });

  it("a preset without a fixed scale uses its natural scale rounded to two decimals", () => {
    const base = REFRACTION_PRESETS[0]!;
    const map = buildDisplacementMap({ ...base, fixedScale: undefined });
    expect(map.scale).toBeGreaterThan(1);
    expect(Math.round(map.scale * 100) / 100).toBe(map.scale);
  });

  it.each([
    ["lg-refract-pill-sm", "pill-sm"],
    ["card", "card"],
  ])("bucketName(%s) is %s", (input, expected) => {
    expect(bucketName(input)).toBe(expected);
  });
});
