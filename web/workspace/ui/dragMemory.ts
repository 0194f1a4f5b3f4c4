// The payload of the drag in progress, kept in memory: while dragging, a drop
// target sees only the types of the transfer, not its data.
import type { DockTabDrag, FolderDrag, ResourceDrag } from "../model/dragData";

export interface DragMemory {
  dockTab: DockTabDrag | null;
  resource: ResourceDrag | null;
  folder: FolderDrag | null;
}

export const dragMemory: DragMemory = { dockTab: null, resource: null, folder: null };

export function clearDragMemory(): void {
  dragMemory.dockTab = null;
  dragMemory.resource = null;
  dragMemory.folder = null;
}

/** The transfer's data of a type, else the in-memory record when the types list it. */
export function transferRecord<T>(transfer: DataTransfer, mime: string, memory: T | null): unknown {
  if (!transfer.types.includes(mime)) return undefined;
  const data = transfer.getData(mime);
  return data ? data : (memory ?? undefined);
}
