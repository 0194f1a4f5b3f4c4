// The "打开标签" menu of a tab group: any resource of the workspace opens
// here, and (when editable) a new canvas can be made on the spot.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { PRIMARY_CANVAS_LABEL } from "../model/resources";
import { resourceTypeLabel } from "../model/labels";
import type { WorkspaceResource } from "../model/types";
import { ResourceIcon } from "./icons";

export interface ResourcePopoverProps {
  readonly resources: readonly WorkspaceResource[];
  readonly anchor: HTMLElement;
  readonly editable: boolean;
  readonly onOpen: (resourceId: string) => void;
  readonly onCreate: (name: string) => void;
  readonly onCreateBlockDoc?: () => void;
  readonly onAttach?: () => void;
  readonly onClose: () => void;
}

const WIDTH = 270;
const EDGE = 8;
const MIN_BELOW = 180;

interface Placement {
  readonly left: number;
  readonly width: number;
  readonly top?: number;
  readonly bottom?: number;
  readonly maxHeight: number;
}

/** Under the anchor when there is room (180 px, or more than above), else above it. */
export function placeResourcePopover(
  anchor: { left: number; right: number; top: number; bottom: number },
  view: { width: number; height: number },
): Placement {
  const width = Math.min(WIDTH, view.width - 2 * EDGE);
  const left = Math.max(EDGE, Math.min(anchor.right - width, view.width - width - EDGE));
  const below = view.height - anchor.bottom - 10;
  const above = anchor.top - 10;
  if (below >= MIN_BELOW || below >= above) {
    return { left, width, top: anchor.bottom + 4, maxHeight: below };
  }
  return { left, width, bottom: view.height - anchor.top + 4, maxHeight: above };
}

export function ResourcePopover(props: ResourcePopoverProps) {
  const { resources, anchor, editable, onOpen, onCreate, onAttach, onClose } = props;
  const menuRef = useRef<HTMLDivElement>(null);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState("");
  const [place, setPlace] = useState<Placement | null>(null);

  useLayoutEffect(() => {
    const measure = () =>
      setPlace(
        placeResourcePopover(anchor.getBoundingClientRect(), {
          width: window.innerWidth,
          height: window.innerHeight,
        }),
      );
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [anchor]);

  const close = () => {
    onClose();
    anchor.focus({ preventScroll: true });
  };
  const latestClose = useRef(close);
  useLayoutEffect(() => {
    latestClose.current = close;
  });

  useEffect(() => {
    menuRef.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (menuRef.current?.contains(target) || anchor.contains(target)) return;
      latestClose.current();
    };
    document.addEventListener("pointerdown", onPointerDown, true);
    return () => document.removeEventListener("pointerdown", onPointerDown, true);
  }, [anchor]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
      return;
    }
    if ((event.target as HTMLElement).tagName === "INPUT") return;
    const items = [...(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const go = (i: number) => {
      event.preventDefault();
      items[(i + items.length) % items.length]!.focus();
    };
    if (event.key === "ArrowDown") go(at + 1);
    else if (event.key === "ArrowUp") go(at < 0 ? items.length - 1 : at - 1);
    else if (event.key === "Home") go(0);
    else if (event.key === "End") go(items.length - 1);
  };

  const create = () => {
    onCreate(name.trim() || PRIMARY_CANVAS_LABEL);
    onClose();
  };

  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      aria-label="打开标签"
      className="study-resource-popover"
      onKeyDown={onKeyDown}
      style={{
        position: "fixed",
        zIndex: 1000,
        visibility: place ? "visible" : "hidden",
        left: place?.left,
        width: place?.width,
        top: place?.top,
        bottom: place?.bottom,
        maxHeight: place?.maxHeight,
        overflowY: "auto",
      }}
    >
      {resources.map((resource) => (
        <button
          key={resource.id}
          type="button"
          role="menuitem"
          tabIndex={-1}
          className="study-resource-item"
          data-dock-resource-id={resource.id}
          onClick={() => {
            onOpen(resource.id);
            onClose();
          }}
        >
          <ResourceIcon kind={resource.kind} sourceType={resource.sourceType} />
          <span>{resource.label}</span>
          <span className="study-resource-type">{resourceTypeLabel(resource)}</span>
        </button>
      ))}
      {editable ? (
        <div className="study-resource-footer">
          {naming ? (
            <form
              onSubmit={(event) => {
                event.preventDefault();
                create();
              }}
            >
              <input
                autoFocus
                aria-label="画布名称"
                placeholder={PRIMARY_CANVAS_LABEL}
                value={name}
                onChange={(event) => setName(event.target.value)}
              />
              <button type="submit">确认新建</button>
            </form>
          ) : (
            <button type="button" role="menuitem" tabIndex={-1} onClick={() => setNaming(true)}>
              {" 新建画布"}
            </button>
          )}
          {props.onCreateBlockDoc ? (
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              onClick={() => {
                props.onCreateBlockDoc?.();
                onClose();
              }}
            >
              {" 新建块文档"}
            </button>
          ) : null}
          {onAttach ? (
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              onClick={() => {
                onAttach();
                onClose();
              }}
            >
              {" 添加资料"}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>,
    document.body,
  );
}
