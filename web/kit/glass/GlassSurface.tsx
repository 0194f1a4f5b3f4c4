import {
  createElement,
  type ElementType,
  type HTMLAttributes,
  type ReactNode,
  type Ref,
} from "react";
import { bucketName } from "./refraction";

export type GlassTier = "surface" | "control" | "modal" | "lens";

export interface GlassSurfaceProps extends HTMLAttributes<HTMLElement> {
  tier?: GlassTier;
  /** A preset id ("lg-refract-card") or bucket name ("card"). */
  bucket?: string;
  darkTone?: boolean;
  as?: ElementType;
  ref?: Ref<HTMLElement>;
  children?: ReactNode;
}

/** A glass container; with a bucket, its first child is the refraction backdrop. */
export function RefractBackdrop({ bucket }: { bucket: string }) {
  return (
    <span
      className="lg-refract-backdrop"
      data-refract-bucket={bucketName(bucket)}
      aria-hidden="true"
    />
  );
}

export function GlassSurface({
  tier = "surface",
  bucket,
  darkTone,
  as = "div",
  className,
  children,
  ...rest
}: GlassSurfaceProps) {
  return createElement(
    as,
    {
      ...rest,
      className: className ? `lg-${tier} ${className}` : `lg-${tier}`,
      "data-glass-tone": darkTone ? "dark" : undefined,
    },
    bucket ? <RefractBackdrop bucket={bucket} /> : null,
    children,
  );
}
