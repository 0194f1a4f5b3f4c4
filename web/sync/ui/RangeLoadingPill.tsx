// "云端按页加载" beside a workspace while its PDF is read from the cloud page
// by page, and a little after the room's last ranged read of it.
import { useEffect, useState } from "react";
import { useCollabStore, type BlobSource } from "../../collab/model/useCollabStore";
import { useTransferStore } from "../model/transferStore";
import "./sync.css";

export const RANGE_LINGER_MS = 5_000;

export function RangeLoadingPill({ workspaceId }: { readonly workspaceId: string }) {
  const ranged = useTransferStore((s) =>
    Object.values(s.items).find(
      (item) =>
        item.channel === "range" && item.status === "active" && item.workspaceId === workspaceId,
    ),
  );
  const source = useCollabStore((s) =>
    s.workspaceId === workspaceId && s.lastBlobSource?.channel === "range"
      ? s.lastBlobSource
      : null,
  );
  const [expired, setExpired] = useState<BlobSource | null>(null);

  useEffect(() => {
    if (!source) return;
    const timer = setTimeout(() => setExpired(source), RANGE_LINGER_MS);
    return () => clearTimeout(timer);
  }, [source]);

  const name = ranged?.name ?? (source && source !== expired ? source.name : undefined);
  if (name === undefined) return null;
  return (
    <span className="vel-range-pill" role="status" title={name || "未命名文件"}>
      云端按页加载
    </span>
  );
}
