import type { ButtonHTMLAttributes, CSSProperties, Ref } from "react";
import { RefractBackdrop } from "../glass/GlassSurface";

export type GlassButtonVariant = "subtle" | "prominent" | "ghost" | "danger";
export type GlassButtonSize = "sm" | "md" | "lg";

export interface GlassButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: GlassButtonVariant;
  size?: GlassButtonSize;
  iconOnly?: boolean;
  active?: boolean;
  /** A refraction bucket such as "lg-refract-pill-sm". */
  bucket?: string;
  ref?: Ref<HTMLButtonElement>;
}

const SIZES: Record<
  GlassButtonSize,
  { height: number; padding: string; iconPadding: number; fontSize: number }
> = {
  sm: { height: 28, padding: "0 11px", iconPadding: 7, fontSize: 11.5 },
  md: { height: 34, padding: "0 14px", iconPadding: 9, fontSize: 12.5 },
  lg: { height: 40, padding: "0 17px", iconPadding: 11, fontSize: 14 },
};

const BACKGROUNDS: Record<GlassButtonVariant, string> = {
  prominent: "var(--lg-prominent-bg)",
  subtle: "var(--lg-control-bg)",
  ghost: "transparent",
  danger: "transparent",
};

const COLORS: Record<GlassButtonVariant, string> = {
  prominent: "#fff",
  danger: "var(--danger)",
  subtle: "var(--vel-text-primary)",
  ghost: "var(--vel-text-primary)",
};

export function GlassButton({
  variant = "subtle",
  size = "md",
  iconOnly = false,
  active = false,
  bucket,
  type = "button",
  className,
  style,
  children,
  ...rest
}: GlassButtonProps) {
  const metrics = SIZES[size];
  const classes = [
    "lg-control",
    "lg-pill-button",
    variant === "prominent" && "lg-btn-prominent",
    `is-${variant}`,
    `is-${size}`,
    iconOnly && "is-icon-only",
    active && "is-active",
    className,
  ]
    .filter(Boolean)
    .join(" ");
  const look: CSSProperties = {
    display: "inline-flex",
    alignItems: "center",
    justifyContent: "center",
    gap: 7,
    position: "relative",
    isolation: "isolate",
    overflow: "hidden",
    borderRadius: 9999,
    border: variant === "ghost" ? "1px solid transparent" : "0.5px solid var(--lg-outer-border)",
    background: BACKGROUNDS[variant],
    color: COLORS[variant],
    boxShadow:
      variant === "prominent"
        ? "inset 0 0.5px 0 rgba(255,255,255,0.36), 0 1px 3px rgba(0,0,0,0.12)"
        : undefined,
    cursor: rest.disabled ? "not-allowed" : "pointer",
    opacity: rest.disabled ? 0.55 : 1,
    font: "inherit",
    fontSize: metrics.fontSize,
    whiteSpace: "nowrap",
    height: metrics.height,
    minWidth: iconOnly ? metrics.height : undefined,
    padding: iconOnly ? metrics.iconPadding : metrics.padding,
    ...style,
  };
  return (
    <button
      {...rest}
      type={type}
      className={classes}
      style={look}
      aria-pressed={active ? true : undefined}
    >
      {bucket ? <RefractBackdrop bucket={bucket} /> : null}
      {children}
    </button>
  );
}
