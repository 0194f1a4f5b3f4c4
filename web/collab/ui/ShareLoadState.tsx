// What a share dialog shows while its settings are read: the reading line,
// or the failure with "重试".
import { GlassButton } from "../../kit/ui/GlassButton";

export function ShareLoadState({
  error,
  onRetry,
}: {
  readonly error: string | null;
  readonly onRetry: () => void;
}) {
  if (!error) return <p className="vel-share-state">正在读取分享设置…</p>;
  return (
    <div className="vel-share-state" role="alert">
      <p>{error}</p>
      <GlassButton size="sm" onClick={onRetry}>
        重试
      </GlassButton>
    </div>
  );
}
