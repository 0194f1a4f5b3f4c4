// Who is in the room: up to four avatars (three and a "+N" menu beyond),
// follow somebody by clicking, and ask everybody to follow you.
import { PopoverMenu } from "../../kit/glass/PopoverMenu";
import { participantRoleLabel } from "../model/shareDialogs";
import { getActiveRoomClient, useCollabStore } from "../model/useCollabStore";
import type { RoomParticipant } from "../model/liveMessages";
import "./share.css";

const MAX_AVATARS = 4;
const SIX_DIGIT_COLOR = /^#[0-9a-f]{6}$/i;

export const avatarLetter = (nickname: string) => (nickname.trim()[0] ?? "·").toUpperCase();

function Avatar({ participant }: { participant: RoomParticipant }) {
  const self = useCollabStore((s) => s.selfClientId === participant.clientId);
  const following = useCollabStore(
    (s) => s.followingClientId === participant.clientId && !s.followPaused,
  );
  const color = SIX_DIGIT_COLOR.test(participant.color) ? participant.color : "var(--accent)";
  const label = `${participant.nickname} · ${participantRoleLabel(participant.role)}${self ? "（你）" : ""}`;
  const face = (
    <span className="vel-presence-avatar" style={{ background: color }} aria-hidden="true">
      {avatarLetter(participant.nickname)}
    </span>
  );
  if (self)
    return (
      <span className="vel-presence-item" title={label} aria-label={label} role="img">
        {face}
      </span>
    );
  const action = following
    ? `正在跟随 ${participant.nickname} · 点击退出`
    : `点击跟随 ${participant.nickname}`;
  return (
    <button
      type="button"
      className="vel-presence-item"
      data-menu-item=""
      title={`${label}\n${action}`}
      aria-label={action}
      aria-pressed={following}
      onClick={() =>
        useCollabStore.getState().setFollowingClientId(following ? null : participant.clientId)
      }
    >
      {face}
    </button>
  );
}

export function PresenceStrip({ workspaceId }: { readonly workspaceId?: string }) {
  const participants = useCollabStore((s) => s.participants);
  const roomWorkspace = useCollabStore((s) => s.workspaceId);
  if (participants.length === 0) return null;
  if (workspaceId !== undefined && roomWorkspace !== workspaceId) return null;
  const overflow = participants.length > MAX_AVATARS;
  const shown = overflow ? participants.slice(0, MAX_AVATARS - 1) : participants;
  const rest = overflow ? participants.slice(MAX_AVATARS - 1) : [];
  const summon = () => {
    useCollabStore.getState().setFollowingClientId(null);
    (getActiveRoomClient() as { sendSpotlight?: () => unknown } | undefined)?.sendSpotlight?.();
  };
  return (
    <div className="vel-presence-strip" role="group" aria-label="在线协作者">
      {shown.map((p) => (
        <Avatar key={p.clientId} participant={p} />
      ))}
      {rest.length ? (
        <PopoverMenu
          label={`另外 ${rest.length} 位在线协作者`}
          align="end"
          closeOnSelect
          trigger={<span className="vel-presence-more">+{rest.length}</span>}
        >
          {rest.map((p) => (
            <Avatar key={p.clientId} participant={p} />
          ))}
        </PopoverMenu>
      ) : null}
      <span className="vel-presence-live" aria-hidden="true" />
      <button type="button" className="ws-text-button" onClick={summon}>
        召唤大家跟我看
      </button>
    </div>
  );
}
