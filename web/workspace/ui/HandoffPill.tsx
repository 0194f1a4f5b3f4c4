// The offer to carry on where another device is reading: take its record
// over, or let it be.
import { useCollabStore } from "../../collab/model/useCollabStore";
import { useVelStore } from "../../store/useVelStore";
import "./chrome.css";

export function HandoffPill({ onError }: { readonly onError: (message: string) => void }) {
  const pending = useVelStore((s) => s.pendingRemoteHandoff);
  const guest = useCollabStore((s) => s.mode === "guest");
  if (!pending || guest) return null;
  const store = () => useVelStore.getState();
  const takeOver = async () => {
    try {
      await store().applySessionState(pending);
    } catch {
      onError("无法接力其他设备的阅读位置");
    } finally {
      store().dismissPendingRemoteHandoff();
    }
  };
  return (
    <div className="study-pill study-pill-row" role="status">
      <span>其他设备正在阅读</span>
      <button type="button" onClick={() => void takeOver()}>
        点击接力
      </button>
      <button type="button" onClick={() => store().dismissPendingRemoteHandoff()}>
        忽略
      </button>
    </div>
  );
}
