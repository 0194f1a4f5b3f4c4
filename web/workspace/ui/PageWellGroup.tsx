// The top bar's page well: the reader's page of its count, one page back or on.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useVelStore } from "../../store/useVelStore";
import { clampPage, pageWell } from "../model/paneChrome";
import "./chrome.css";

export interface PageWellGroupProps {
  readonly docId: string;
  readonly page: number;
  readonly count: number;
  /** The focused group, whose reader the jump is for. */
  readonly groupId?: string;
}

export function PageWellGroup({ docId, page, count, groupId }: PageWellGroupProps) {
  const well = pageWell(page, count);
  const go = (to: number) =>
    useVelStore.getState().requestPdfJump(clampPage(to, well.count), undefined, docId, groupId);
  return (
    <div className="vel-topbar-page-well" role="group" aria-label={well.label}>
      <button
        type="button"
        className="ws-icon-button"
        aria-label="上一页"
        title="上一页"
        disabled={well.previousDisabled}
        onClick={() => go(well.page - 1)}
      >
        <ChevronLeft size={15} aria-hidden="true" />
      </button>
      <span className="ws-page-readout">
        {well.page}
        {" / "}
        {well.count}
      </span>
      <button
        type="button"
        className="ws-icon-button"
        aria-label="下一页"
        title="下一页"
        disabled={well.nextDisabled}
        onClick={() => go(well.page + 1)}
      >
        <ChevronRight size={15} aria-hidden="true" />
      </button>
    </div>
  );
}
