// Pages of a PDF placed on a canvas as page frames, above everything on it,
// in one change of the store (which gives them a layer named after the PDF
// and selects them).
import { newId } from "../../core/ids";
import { useVelStore } from "../../store/useVelStore";
import { pageFrameRecords, type FramePlacement, type FrameSize } from "../model/pageFrames";

/** Whether the frames were added (the store refuses, e.g. on a locked layer). */
export function placePageFrames(
  targetId: string,
  docId: string,
  sizes: readonly FrameSize[],
  placement: FramePlacement,
): boolean {
  const store = useVelStore.getState();
  const frames = pageFrameRecords({
    targetId,
    docId,
    sizes,
    placement,
    existing: (store.pageFramesByTarget[targetId] ?? []) as unknown as { z: number }[],
    newId,
    now: Date.now(),
  });
  return store.importPageFramesToCanvas(targetId, docId, frames as never);
}
