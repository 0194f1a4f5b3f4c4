// The strip of open workspace tabs in the workspace's top bar: open, close,
// and drag one tab onto another to reorder.
import { useEffect, useMemo, useRef } from "react";
import { FileText, LayoutPanelLeft, PenLine, X } from "lucide-react";
import { useVelStore } from "../../store/useVelStore";
import { TAB_MIME } from "../model/dragPayloads";
import { summarizeLibrary, type LibraryEntry } from "../model/libraryModel";

export function WorkspaceTabStrip() {
  const openTabIds = useVelStore((s) => s.openTabIds);
  const activeTabId = useVelStore((s) => s.activeTabId);
  const documents = useVelStore((s) => s.documents) as unknown as readonly LibraryEntry[];
  const strip = useRef<HTMLDivElement>(null);
  const tabs = useMemo(
    () => openTabIds.flatMap((id) => documents.filter((d) => d.id === id).slice(0, 1)),
    [openTabIds, documents],
  );
  const summaries = useMemo(
    () =>
      summarizeLibrary(
        documents,
        tabs.map((t) => t.id),
      ),
    [documents, tabs],
  );
  const store = useVelStore.getState;

  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    const reveal = () =>
      element
        .querySelector('[aria-current="page"]')
        ?.scrollIntoView({ block: "nearest", inline: "nearest" });
    reveal();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(reveal);
    observer?.observe(element);
    return () => observer?.disconnect();
  }, [activeTabId, tabs]);

  return (
    <div ref={strip} className="vel-workspace-tabs" role="tablist" aria-label="工作区标签页">
      {tabs.map((doc) => {
        const active = doc.id === activeTabId;
        const category = summaries.get(doc.id)?.category;
        const Icon =
          category === "boards" ? PenLine : category === "pdf" ? FileText : LayoutPanelLeft;
        return (
          <div
            key={doc.id}
            role="tab"
            aria-selected={active}
            className={`vel-workspace-tab${active ? " is-active" : ""}`}
            draggable
            onDragStart={(event) => {
              event.dataTransfer.setData(TAB_MIME, doc.id);
              event.dataTransfer.effectAllowed = "move";
            }}
            onDragOver={(event) => {
              if (event.dataTransfer.types.includes(TAB_MIME)) event.preventDefault();
            }}
            onDrop={(event) => {
              const dragged = event.dataTransfer.getData(TAB_MIME);
              if (!dragged) return;
              event.preventDefault();
              store().moveOpenTab(dragged, doc.id);
            }}
          >
            <button
              type="button"
              className="vel-workspace-tab-open"
              title={doc.title}
              aria-current={active ? "page" : undefined}
              onClick={() => store().openTab(doc.id)}
            >
              <Icon size={13} aria-hidden="true" />
              <span>{doc.title}</span>
            </button>
            <button
              type="button"
              className="vel-workspace-tab-close"
              aria-label={`关闭 ${doc.title}`}
              title="关闭标签页"
              onClick={() => store().closeOpenTab(doc.id)}
            >
              <X size={12} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
