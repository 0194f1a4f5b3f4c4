// The follow pill: whom you follow (or paused, with a way back), somebody
// presenting, and how many follow you.
import { useEffect } from "react";
import { useCollabStore } from "../model/useCollabStore";
import "./share.css";

export const SPOTLIGHT_KEEP_MS = 8_000;

export function FollowStatus({ workspaceId }: { readonly workspaceId: string }) {
  const roomWorkspace = useCollabStore((s) => s.workspaceId);
  const following = useCollabStore((s) => s.followingClientId);
  const paused = useCollabStore((s) => s.followPaused);
  const spotlight = useCollabStore((s) => s.spotlight);
  const followers = useCollabStore((s) => s.followers.length);
  const participants = useCollabStore((s) => s.participants);

  // A spotlight shows for a while unless another replaces it.
  useEffect(() => {
    if (!spotlight) return;
    const timer = setTimeout(() => {
      if (useCollabStore.getState().spotlight === spotlight)
        useCollabStore.setState({ spotlight: null });
    }, SPOTLIGHT_KEEP_MS);
    return () => clearTimeout(timer);
  }, [spotlight]);

  if (roomWorkspace !== workspaceId) return null;
  if (!following && !spotlight && followers === 0) return null;
  const nickname = (id: string) => participants.find((p) => p.clientId === id)?.nickname ?? "";
  const store = () => useCollabStore.getState();
  return (
    <div className="vel-follow-status" role="status">
      {following ? (
        <span className="vel-follow-line">
          {paused ? `已暂停跟随 ${nickname(following)}` : `正在跟随 ${nickname(following)}`}
          {paused ? (
            <button type="button" className="ws-text-button" onClick={() => store().resumeFollow()}>
              回到 {nickname(following)} 视角
            </button>
          ) : null}
          <button
            type="button"
            className="ws-text-button"
            aria-label="退出跟随"
            onClick={() => store().setFollowingClientId(null)}
          >
            退出
          </button>
        </span>
      ) : null}
      {spotlight ? (
        <span className="vel-follow-line">
          {spotlight.userName ?? nickname(spotlight.clientId)} 正在演示
          <button
            type="button"
            className="ws-text-button"
            onClick={() => store().setFollowingClientId(spotlight.clientId)}
          >
            跟随
          </button>
        </span>
      ) : null}
      {followers > 0 ? <span className="vel-follow-line">有 {followers} 人正在跟随你</span> : null}
    </div>
  );
}
