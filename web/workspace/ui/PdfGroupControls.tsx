// The controls of a group showing a PDF: the page organizer's toggle and the
// page the group is on.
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
