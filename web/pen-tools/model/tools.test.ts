import { describe, expect, it } from "vitest";
import { DEFAULT_SHAPE_CONFIG, updateShapeConfig } from "./presets";
import { presetDisplayName, readToolId } from "./tools";

describe("tool vocabulary", () => {
  it.each([
    ["lasso", "select-lasso"],
    ["select-lasso", "select-lasso"],
    ["gel", "gel"],
    [42, ""],
  ])("reads %o as %o", (stored, tool) => {
    expect(readToolId(stored)).toBe(tool);
  });

  it.each([
    ["Gel Pen", "签字笔"],
    ["NEON PEN", "霓虹发光笔"],
    ["eraser", "橡皮擦"],
    ["My pen", "My pen"],
  ])("shows the preset name %s as %s", (name, shown) => {
    expect(presetDisplayName(name)).toBe(shown);
  });
});

describe("updateShapeConfig", () => {
  it("switching masking tape on fills an outlined shape", () => {
    expect(updateShapeConfig(DEFAULT_SHAPE_CONFIG, { maskReveal: true })).toMatchObject({
      maskReveal: true,
      fillMode: "fill",
    });
  });

  it.each(["line", "arrow"] as const)("choosing %s switches masking tape off", (shapeKind) => {
    const masked = updateShapeConfig(DEFAULT_SHAPE_CONFIG, { maskReveal: true });
    expect(updateShapeConfig(masked, { shapeKind })).not.toHaveProperty("maskReveal");
    expect(updateShapeConfig(masked, { shapeKind: "ellipse" }).maskReveal).toBe(true);
  });
});
