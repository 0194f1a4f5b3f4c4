// @vitest-environment happy-dom
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { sliderFraction } from "../glass/GlassSlider";
import { GlassButton } from "./GlassButton";
import { GlassSwitch } from "./GlassSwitch";
import { ModalShell } from "./ModalShell";

function parse(markup: string): Element {
  const holder = new DOMParser().parseFromString(`<body>${markup}</body>`, "text/html").body;
  return holder.firstElementChild!;
}

describe("GlassButton", () => {
  it.each([
    [{}, "lg-control lg-pill-button is-subtle is-md"],
    [
      { variant: "prominent", size: "lg" },
      "lg-control lg-pill-button lg-btn-prominent is-prominent is-lg",
    ],
    [
      { variant: "ghost", iconOnly: true, active: true, className: "x" },
      "lg-control lg-pill-button is-ghost is-md is-icon-only is-active x",
    ],
  ] as const)("%j has classes %s", (props, classes) => {
    const button = parse(renderToStaticMarkup(<GlassButton {...props}>保存</GlassButton>));
    expect(button.getAttribute("class")).toBe(classes);
    expect(button.getAttribute("type")).toBe("button");
    expect(button.getAttribute("aria-pressed")).toBe("active" in props ? "true" : null);
  });

  it("a bucket becomes the first child backdrop without its prefix", () => {
    const button = parse(
      renderToStaticMarkup(<GlassButton bucket="lg-refract-pill-sm">好</GlassButton>),
    );
    const backdrop = button.firstElementChild!;
    expect(backdrop.className).toBe("lg-refract-backdrop");
    expect(backdrop.getAttribute("data-refract-bucket")).toBe("pill-sm");
  });

  it("a disabled button shows at 55 % with a not-allowed cursor", () => {
    const button = parse(
      renderToStaticMarkup(<GlassButton disabled>好</GlassButton>),
    ) as HTMLElement;
    expect(button.style.opacity).toBe("0.55");
    expect(button.style.cursor).toBe("not-allowed");
  });
});

describe("GlassSwitch and ModalShell markup", () => {
  it("the switch is a named checkbox with the thumb offset of its value", () => {
    const root = parse(
      renderToStaticMarkup(<GlassSwitch checked label="自动同步" onChange={() => {}} />),
    );
    const input = root.querySelector("input")!;
    expect(input.getAttribute("role")).toBe("switch");
    expect(root.querySelector(".lg-switch")!.getAttribute("data-checked")).toBe("true");
    expect(root.querySelector(".lg-switch-thumb")!.getAttribute("style")).toContain(
      "--switch-thumb-x:18px",
    );
    expect(root.querySelector("label")!.getAttribute("for")).toBe(input.id);
  });

  it.each([
    [{}, "vel-dialog vel-material-l3 lg-modal", true],
    [
      { twoMaterial: true, className: "is-compact" },
      "vel-dialog vel-material-l3 vel-dialog-two-material is-compact",
      false,
    ],
  ])("dialog %j", (props, classes, backdrop) => {
    const dialog = parse(
      renderToStaticMarkup(<ModalShell title="导出" onClose={() => {}} {...props} />),
    );
    expect(dialog.getAttribute("class")).toBe(classes);
    expect(dialog.querySelector(".lg-refract-backdrop") !== null).toBe(backdrop);
    const title = dialog.querySelector(`#${CSS.escape(dialog.getAttribute("aria-labelledby")!)}`);
    expect(title?.textContent).toBe("导出");
    expect(dialog.querySelector(".vel-dialog-close-btn")!.getAttribute("aria-label")).toBe("关闭");
  });

  it("a headless dialog keeps its title for assistive technology only", () => {
    const dialog = parse(
      renderToStaticMarkup(<ModalShell title="导出" headless onClose={() => {}} />),
    );
    expect(dialog.querySelector("h2")!.className).toBe("sr-only");
    expect(dialog.querySelector(".vel-dialog-head")).toBeNull();
  });
});

describe("sliderFraction", () => {
  it.each([
    [5, 0, 10, 0.5],
    [-3, 0, 10, 0],
    [30, 0, 10, 1],
    [7, 7, 7, 0],
    [7, 9, 3, 0],
  ])("value %s in %s..%s is %s", (value, min, max, fraction) => {
    expect(sliderFraction(value, min, max)).toBe(fraction);
  });
});
