// The main window's actions on the tabs it popped out: recall entries in a
// tab menu, and the list an empty dock shows while its tabs are out.
import { useSyncExternalStore } from "react";
import { popoutList, runningPopouts } from "../../windows/ui/popoutServices";
import type { PopoutEntry } from "../../windows/model/popoutList";
import { popoutTitleOf } from "../../windows/model/popoutTitle";

const NONE: readonly PopoutEntry[] = [];

/** The pop-outs of a workspace, live; none while `enabled` is false. */
export function usePopoutEntries(workspaceId: string, enabled: boolean): readonly PopoutEntry[] {
  const all = useSyncExternalStore(
    (onChange) => (enabled ? popoutList().subscribe(onChange) : () => {}),
    () => (enabled ? popoutList().read() : NONE),
  );
  return all === NONE ? NONE : all.filter((e) => e.workspaceId === workspaceId);
}

export function RecallEntries(props: {
  entries: readonly PopoutEntry[];
  onDone: () => void;
  onError: (text: string) => void;
}) {
  const service = runningPopouts();
  if (!service || props.entries.length === 0) return null;
  return (
    <>
      {props.entries.map((entry) => (
        <button
          key={entry.winId}
          type="button"
          role="menuitem"
          onClick={() => {
            props.onDone();
            service.recallPopout(entry);
          }}
        >
          {`收回 ${popoutTitleOf(entry.tab)}`}
        </button>
      ))}
    </>
  );
}

export function PopoutActions(props: {
  entries: readonly PopoutEntry[];
  onError: (text: string) => void;
}) {
  const service = runningPopouts();
  if (!service) return null;
  return (
    <ul className="study-popout-list" aria-label="独立窗口">
      {props.entries.map((entry) => (
        <li key={entry.winId}>
          <span>{popoutTitleOf(entry.tab)}</span>
          <button
            type="button"
            onClick={() =>
              void service
                .focusPopout(entry.winId)
                .then((ok) => {
                  if (!ok) props.onError("无法聚焦独立窗口");
                })
                .catch(() => props.onError("无法聚焦独立窗口"))
            }
          >
            聚焦独立窗口
          </button>
          <button type="button" onClick={() => service.recallPopout(entry)}>
            收回主窗口
          </button>
        </li>
      ))}
    </ul>
  );
}
