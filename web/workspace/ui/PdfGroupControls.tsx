// The controls of a group showing a PDF: the page organizer's toggle and the
// page the group is on, in the group's toolbar or, for a PDF shown alone,
// floating over the pane.
import type { ReactNode } from "react";
import "./pdfGroup.css";

export interface PdfGroupToolbarProps {
  readonly organizerOpen: boolean;
  readonly onOrganizerChange: (open: boolean) => void;
  /** The page this group reported of the document it shows. */
  readonly page?: number | undefined;
}

export function PdfGroupToolbar({ organizerOpen, onOrganizerChange, page }: PdfGroupToolbarProps) {
  return (
    <>
      <button
        type="button"
        className="study-pane-action"
        aria-pressed={organizerOpen}
        onClick={() => onOrganizerChange(!organizerOpen)}
      >
        页面管理
      </button>
      {page !== undefined ? <span className="study-pdf-page-pill">{`P.${page}`}</span> : null}
    </>
  );
}

export interface QuickPdfGroupProps {
  readonly groupId: string;
  readonly organizerOpen: boolean;
  readonly onOrganizerChange: (open: boolean) => void;
  readonly onFocus: () => void;
  readonly children: ReactNode;
}

/** A PDF alone in its workspace: only the pane, with the organizer's toggle over it. */
export function QuickPdfGroup(props: QuickPdfGroupProps) {
  return (
    <section
      className="study-quick-pdf"
      aria-label="PDF"
      data-pane-id={props.groupId}
      data-dock-group-id={props.groupId}
      onPointerDownCapture={props.onFocus}
      onFocusCapture={props.onFocus}
    >
      {props.children}
      {props.organizerOpen ? null : (
        <button
          type="button"
          className="study-pane-action study-quick-pdf-organizer"
          aria-pressed={false}
          onClick={() => props.onOrganizerChange(true)}
        >
          页面管理
        </button>
      )}
    </section>
  );
}
