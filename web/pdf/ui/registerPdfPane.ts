// The workspace view's `pdf` pane: the reader, loaded on first use, with the
// source waterfall as the step that finds its bytes.
import { lazy, type ComponentType } from "react";
import { openPdfSourceWithWaterfall } from "../model/pdfBlobSource";
import type { PdfWorkspaceProps } from "./PdfWorkspace";

export interface PaneKindRegistration<P> {
  readonly Pane: ComponentType<P>;
  readonly source?: typeof openPdfSourceWithWaterfall;
}

export type RegisterPaneKind = (
  kind: "pdf",
  registration: PaneKindRegistration<PdfWorkspaceProps>,
) => void;

export const LazyPdfWorkspace = lazy(() =>
  import("./PdfWorkspace").then((m) => ({ default: m.PdfWorkspace })),
);

/** Registers the reader with the workspace view's pane registry. */
export function registerPdfPane(register: RegisterPaneKind): void {
  register("pdf", { Pane: LazyPdfWorkspace, source: openPdfSourceWithWaterfall });
}
