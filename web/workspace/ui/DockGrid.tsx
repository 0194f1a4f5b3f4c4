// The dock grid: every group in its percentage frame, and a divider on every
// border between siblings that drags, steps with the arrow keys, equalises on
// a double-click and moves between stops with the (routed) wheel.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { listenWheelAndRouted } from "../../pen-tools/model/wheelRouting";
import {
  dividerKeyDelta,
  dividerValueText,
  dragDelta,
  EDGE_TOLERANCE,
  equalisedSizes,
  layoutDock,
  movedSizes,
  wheelSizes,
  type DockDivider,
} from "../model/dockGeometry";
import type { DockGroup, DockNode, DockPreset, DockSplit } from "../model/types";

export interface DockGridProps {
  readonly root: DockNode;
  readonly preset: DockPreset | undefined;
  readonly layoutReadOnly?: boolean;
  readonly renderGroup: (group: DockGroup, isLowerPane: boolean) => ReactNode;
  readonly onResize: (splitId: string, index: number, sizes: readonly number[]) => void;
}

const EQUALIZE_MS = 300;
const DIAL_MS = 420;

interface Preview {
  readonly splitId: string;
  readonly sizes: readonly number[];
}

/** The tree with one split's sizes replaced (a drag's preview). */
function withSizes(node: DockNode, preview: Preview | null): DockNode {
  if (!preview || node.type === "group") return node;
  if (node.id === preview.splitId) return { ...node, sizes: preview.sizes };
  return { ...node, children: node.children.map((c) => withSizes(c, preview)) };
}

const percent = (value: number) => `${value}%`;

/** A canvas tab names its resource as `canvasId`. */
function activeResourceId(group: DockGroup): string | undefined {
  const tab = group.tabs.find((t) => t.id === group.activeTabId);
  return tab?.resourceId ?? tab?.canvasId;
}

export function DockGrid({
  root,
  preset,
  layoutReadOnly = false,
  renderGroup,
  onResize,
}: DockGridProps) {
  const gridRef = useRef<HTMLDivElement>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [equalizing, setEqualizing] = useState(false);
  const shown = useMemo(() => withSizes(root, preview), [root, preview]);
  const layout = useMemo(() => layoutDock(shown), [shown]);
  // Groups render once per tree; a divider preview only moves their frames.
  const contents = useMemo(
    () => new Map(layoutDock(root).groups.map((g) => [g.group.id, renderGroup(g.group, g.lower)])),
    [root, renderGroup],
  );
  useEffect(() => {
    if (!equalizing) return;
    const timer = setTimeout(() => setEqualizing(false), EQUALIZE_MS);
    return () => clearTimeout(timer);
  }, [equalizing]);

  const commit = (split: DockSplit, index: number, sizes: readonly number[]) => {
    if (sizes.some((s, i) => s !== split.sizes[i])) onResize(split.id, index, sizes);
  };

  return (
    <div
      ref={gridRef}
      className={`study-pane-grid${equalizing ? " is-equalizing" : ""}`}
      data-layout={preset}
      style={{ position: "relative", width: "100%", height: "100%" }}
    >
      {layout.groups.map(({ group, frame }) => (
        <div
          key={group.id}
          className="study-dock-frame"
          data-resource-id={activeResourceId(group)}
          data-left-edge={frame.left === 0 ? "true" : undefined}
          data-right-edge={frame.left + frame.width >= EDGE_TOLERANCE ? "true" : undefined}
          data-bottom-edge={frame.top + frame.height >= EDGE_TOLERANCE ? "true" : undefined}
          style={{
            position: "absolute",
            left: percent(frame.left),
            top: percent(frame.top),
            width: percent(frame.width),
            height: percent(frame.height),
          }}
        >
          {contents.get(group.id)}
        </div>
      ))}
      {layoutReadOnly
        ? null
        : layout.dividers.map((divider) => (
            <Divider
              key={`${divider.split.id}:${divider.index}`}
              divider={divider}
              gridRef={gridRef}
              onPreview={setPreview}
              onCommit={commit}
              onEqualize={() => setEqualizing(true)}
            />
          ))}
    </div>
  );
}

interface DividerProps {
  readonly divider: DockDivider;
  readonly gridRef: React.RefObject<HTMLDivElement | null>;
  readonly onPreview: (preview: Preview | null) => void;
  readonly onCommit: (split: DockSplit, index: number, sizes: readonly number[]) => void;
  readonly onEqualize: () => void;
}

function Divider({ divider, gridRef, onPreview, onCommit, onEqualize }: DividerProps) {
  const { split, index, extent, frame } = divider;
  const horizontal = split.direction === "horizontal";
  const ref = useRef<HTMLDivElement>(null);
  // `from`: the committed sizes the drag started on; `sizes`: where it would leave them.
  const drag = useRef<{
    pointerId: number;
    start: number;
    from: readonly number[];
    sizes: readonly number[];
  } | null>(null);
  const frameRequest = useRef<number | null>(null);
  const wheelSizesHeld = useRef<readonly number[] | null>(null);
  const [dragging, setDragging] = useState(false);
  const [coupled, setCoupled] = useState(false);
  const latest = useRef({ split, index, onCommit });
  useLayoutEffect(() => {
    latest.current = { split, index, onCommit };
  });

  // The wheel keeps its own last sizes until the committed tree catches up.
  useEffect(() => {
    wheelSizesHeld.current = null;
  }, [split.sizes]);
  useEffect(() => {
    if (!coupled) return;
    const timer = setTimeout(() => setCoupled(false), DIAL_MS);
    return () => clearTimeout(timer);
  }, [coupled]);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    return listenWheelAndRouted(element, (data) => {
      if (drag.current) return;
      const { split: s, index: i, onCommit: commit } = latest.current;
      const base = { ...s, sizes: wheelSizesHeld.current ?? s.sizes };
      const next = wheelSizes(base, i, data.deltaX, data.deltaY, data.shiftKey);
      if (!next) return;
      wheelSizesHeld.current = next;
      commit(base, i, next);
      setCoupled(true);
    });
  }, []);

  const gridSize = () => {
    const rect = gridRef.current?.getBoundingClientRect();
    return rect ? (horizontal ? rect.width : rect.height) : 0;
  };
  const endDrag = (commit: boolean) => {
    const held = drag.current;
    drag.current = null;
    setDragging(false);
    if (frameRequest.current !== null) cancelAnimationFrame(frameRequest.current);
    frameRequest.current = null;
    onPreview(null);
    // `split` is the previewed one by now: the change is measured from where the drag began.
    if (commit && held) onCommit({ ...split, sizes: held.from }, index, held.sizes);
  };

  const a = split.sizes[index] ?? 0;
  const b = split.sizes[index + 1] ?? 0;
  return (
    <div
      ref={ref}
      role="separator"
      tabIndex={0}
      aria-orientation={horizontal ? "vertical" : "horizontal"}
      aria-label={horizontal ? "调整窗格宽度" : "调整窗格高度"}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(a)}
      aria-valuetext={dividerValueText(split, index)}
      className={`study-dock-divider dock-resizer${dragging ? " is-dragging" : ""}${coupled ? " is-dial-coupled" : ""}`}
      data-wheel-zone="split-divider"
      data-dock-direction={split.direction}
      data-dock-split-id={split.id}
      data-dock-divider-index={index}
      style={{
        position: "absolute",
        left: percent(frame.left),
        top: percent(frame.top),
        width: horizontal ? undefined : percent(frame.width),
        height: horizontal ? percent(frame.height) : undefined,
      }}
      onPointerDown={(event) => {
        if (event.button !== 0 || drag.current) return;
        if (!(gridSize() > 0) || !(extent > 0)) return;
        event.preventDefault();
        event.currentTarget.setPointerCapture(event.pointerId);
        drag.current = {
          pointerId: event.pointerId,
          start: horizontal ? event.clientX : event.clientY,
          from: split.sizes,
          sizes: split.sizes,
        };
        setDragging(true);
      }}
      onPointerMove={(event) => {
        const held = drag.current;
        if (!held || held.pointerId !== event.pointerId) return;
        const pointer = horizontal ? event.clientX : event.clientY;
        const delta = dragDelta(pointer - held.start, gridSize(), extent);
        held.sizes = movedSizes({ ...split, sizes: held.from }, index, delta);
        if (frameRequest.current !== null) return;
        frameRequest.current = requestAnimationFrame(() => {
          frameRequest.current = null;
          if (drag.current) onPreview({ splitId: split.id, sizes: drag.current.sizes });
        });
      }}
      onPointerUp={(event) => {
        if (drag.current?.pointerId === event.pointerId) endDrag(true);
      }}
      onPointerCancel={() => endDrag(false)}
      onLostPointerCapture={() => {
        if (drag.current) endDrag(false);
      }}
      onKeyDown={(event) => {
        const delta = dividerKeyDelta(event.key, split);
        if (delta === undefined) return;
        event.preventDefault();
        onCommit(split, index, movedSizes(split, index, delta));
      }}
      onDoubleClick={() => {
        onCommit(split, index, equalisedSizes(split, index));
        onEqualize();
      }}
    >
      <span className="study-dock-divider-pill" aria-hidden="true" />
      <span className="study-dock-divider-ratio" aria-hidden="true">
        {Math.round((100 * a) / (a + b || 1))} / {Math.round((100 * b) / (a + b || 1))}
      </span>
    </div>
  );
}
