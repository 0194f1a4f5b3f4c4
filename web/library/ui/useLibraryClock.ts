// The time the library's relative texts are measured from. It moves on every
// minute and whenever the documents change, so a document trashed a moment
// ago never reads as trashed in the future.
import { useSyncExternalStore } from "react";
import { useVelStore } from "../../store/useVelStore";

let clock = Date.now();

function subscribe(notify: () => void): () => void {
  clock = Date.now();
  const tick = () => {
    clock = Date.now();
    notify();
  };
  const timer = setInterval(tick, 60_000);
  const stop = useVelStore.subscribe((state, previous) => {
    if (state.documents !== previous.documents) tick();
  });
  return () => {
    clearInterval(timer);
    stop();
  };
}

export const useLibraryClock = () => useSyncExternalStore(subscribe, () => clock);
