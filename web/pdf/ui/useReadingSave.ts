// The reading place is saved half a second after the scroll settles, and at
// once when the window loses focus, the page is hidden or the pane closes.
import { useCallback, useEffect, useRef } from "react";
import type { SavedReading } from "../model/readerLayout";
import { useLatest } from "./useLatest";

const SAVE_DELAY_MS = 500;

const samePlace = (a: SavedReading, b: SavedReading) =>
  a.page === b.page &&
  a.scrollY === b.scrollY &&
  a.cameraX === b.cameraX &&
  Math.abs(a.offsetRatio - b.offsetRatio) < 1e-9;

export function useReadingSave(
  onChange: ((patch: Readonly<Record<string, unknown>>) => void) | undefined,
) {
  const onChangeRef = useLatest(onChange);
  const lastSaved = useRef<SavedReading | null>(null);
  const pending = useRef<{ value: SavedReading; timer: ReturnType<typeof setTimeout> } | null>(
    null,
  );
  const flushSave = useCallback(() => {
    const held = pending.current;
    if (!held) return;
    clearTimeout(held.timer);
    pending.current = null;
    lastSaved.current = held.value;
    onChangeRef.current?.({ ...held.value });
  }, [onChangeRef]);
  const cancelSave = useCallback(() => {
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = null;
  }, []);
  const scheduleSave = useCallback(
    (value: SavedReading) => {
      if (lastSaved.current && samePlace(lastSaved.current, value)) {
        cancelSave();
        return;
      }
      if (pending.current) clearTimeout(pending.current.timer);
      pending.current = { value, timer: setTimeout(flushSave, SAVE_DELAY_MS) };
    },
    [cancelSave, flushSave],
  );
  useEffect(() => {
    const flush = () => flushSave();
    window.addEventListener("blur", flush);
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("blur", flush);
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, [flushSave]);
  return { flushSave, cancelSave, scheduleSave, onChangeRef };
}
