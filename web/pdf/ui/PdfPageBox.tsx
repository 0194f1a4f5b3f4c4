// The page box: the current page, a field to jump by number and the zoom. It
// slides sideways out of the pen wheel's way.
import { useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import {
  dodgeOffset,
  getWheelOccupancy,
  subscribeWheelOccupancy,
} from "../../pen-tools/model/wheelOccupancy";
import { parsePageBox } from "../model/pageInputs";

interface PageBoxProps {
  readonly pageCount: number;
  readonly current: number;
  readonly zoom: number;
  readonly onJump: (page: number) => void;
}

const subscribe = (listener: () => void) => subscribeWheelOccupancy(() => listener());

export function PdfPageBox({ pageCount, current, zoom, onJump }: PageBoxProps) {
  const [text, setText] = useState<string | null>(null);
  const form = useRef<HTMLFormElement>(null);
  const selectOnMouseUp = useRef(false);
  const occupancy = useSyncExternalStore(subscribe, getWheelOccupancy, () => null);
  const [dodge, setDodge] = useState(0);
  // It stays inside the pane it is placed in, its parent: measured from the
  // box itself, since a parent's ref is not set yet when the box first mounts.
  useLayoutEffect(() => {
    const box = form.current?.getBoundingClientRect();
    const area = form.current?.parentElement?.getBoundingClientRect();
    if (!box || !area) return;
    const rect = (r: DOMRect, dx = 0) => ({
      left: r.left - dx,
      top: r.top,
      right: r.right - dx,
      bottom: r.bottom,
    });
    setDodge(Math.round(dodgeOffset(rect(box, dodge), rect(area), occupancy)));
    // The box is measured where it would be without its shift.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [occupancy]);
  const style = { "--pdf-jump-dodge-x": `${dodge}px` } as CSSProperties;
  return (
    <form
      ref={form}
      className="pdf-page-box"
      aria-label="跳转页码"
      style={style}
      data-dodge-x={dodge}
      data-dodge-immediate={dodge !== 0 ? "true" : undefined}
      data-dodging-live={occupancy?.dragging ? "true" : undefined}
      onSubmit={(e) => {
        e.preventDefault();
        const page = parsePageBox(text ?? "", pageCount);
        setText(null);
        if (page !== null) onJump(page);
      }}
    >
      <input
        aria-label="页码"
        inputMode="numeric"
        value={text ?? String(current)}
        onFocus={(e) => {
          setText(String(current));
          e.currentTarget.select();
        }}
        // A click that focuses the field would put the caret where it landed
        // after the focus selected the number: select it again once it is up.
        onMouseDown={(e) => {
          selectOnMouseUp.current = document.activeElement !== e.currentTarget;
        }}
        onMouseUp={(e) => {
          if (!selectOnMouseUp.current) return;
          selectOnMouseUp.current = false;
          e.preventDefault();
          e.currentTarget.select();
        }}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => setText(null)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            setText(null);
            e.currentTarget.blur();
          }
        }}
      />
      <span className="pdf-page-count">{`/ ${pageCount}`}</span>
      <button
        type="submit"
        className="pdf-page-go"
        aria-label="跳转到指定页"
        title="跳转到指定页"
        // Pressing it must not blur the field: the blur drops the typed page before the submit.
        onMouseDown={(e) => e.preventDefault()}
      >
        ↵
      </button>
      <span className="pdf-zoom-label">{`${Math.round(zoom * 100)}%`}</span>
    </form>
  );
}
