// Other participants on this surface: their cursors with name tags, the
// strokes they are drawing and their laser trails, drawn from the room's
// validated records. Finished blocks of a growing stroke keep their identity,
// so only its tail redraws.
import { memo, type CSSProperties } from "react";
import type { Camera } from "../../core/boardContent";
import type { LivePoint } from "../../collab/model/liveMessages";
import {
  useCollabStore,
  type RemoteCursor,
  type RemoteLaser,
  type RemoteLiveStroke,
} from "../../collab/model/useCollabStore";
import { normalizeHexColor } from "../../pen-tools/model/color";
import "./collabOverlay.css";

const ACCENT = "var(--accent)";
const DEFAULT_SIZE = 2;
const DEFAULT_LASER_SIZE = 6;

/** A colour from the room, or the accent. */
export const roomColor = (value: unknown): string =>
  (typeof value === "string" && normalizeHexColor(value)) || ACCENT;

const roomSize = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) && value > 0 ? value : fallback;

const roomOpacity = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 1;

const polyline = (points: readonly LivePoint[]): string =>
  points.map((p) => `${p.x},${p.y}`).join(" ");

interface LineProps {
  readonly points: readonly LivePoint[];
  readonly color: string;
  readonly width: number;
}

const Line = memo(function Line({ points, color, width }: LineProps) {
  return (
    <polyline
      points={polyline(points)}
      fill="none"
      stroke={color}
      strokeWidth={width}
      strokeLinecap="round"
      strokeLinejoin="round"
    />
  );
});

const LiveStroke = memo(function LiveStroke({ stroke }: { readonly stroke: RemoteLiveStroke }) {
  const color = roomColor(stroke.strokeColor);
  const size = roomSize(stroke.size, DEFAULT_SIZE);
  const { blocks, tail } = stroke;
  const count = blocks.reduce((n, b) => n + b.length, 0) + tail.length;
  const only = count === 1 ? (blocks[0]?.[0] ?? tail[0]) : undefined;
  return (
    <g data-live-stroke={stroke.strokeId} opacity={roomOpacity(stroke.opacity)}>
      <g className="collab-stroke" data-cancelled={stroke.phase === "cancel" ? "" : undefined}>
        {only ? (
          <circle cx={only.x} cy={only.y} r={(size * (only.p ?? 0.5)) / 2} fill={color} />
        ) : (
          <>
            {blocks.map((block, i) => (
              <Line key={i} points={block} color={color} width={size} />
            ))}
            {tail.length > 1 ? <Line points={tail} color={color} width={size} /> : null}
          </>
        )}
      </g>
    </g>
  );
});

const Laser = memo(function Laser({ laser }: { readonly laser: RemoteLaser }) {
  const color = roomColor(laser.strokeColor);
  const size = roomSize(laser.size, DEFAULT_LASER_SIZE);
  const last = laser.points[laser.points.length - 1];
  if (!last) return null;
  return (
    <g
      className="collab-laser"
      data-laser-trail={laser.trailId}
      style={{ "--collab-color": color } as CSSProperties}
    >
      <Line points={laser.points} color={color} width={size} />
      <Line points={laser.points} color="#ffffff" width={size / 3} />
      <circle cx={last.x} cy={last.y} r={size / 2} fill={color} />
      <circle className="collab-laser-core" cx={last.x} cy={last.y} r={size / 5} fill="#ffffff" />
    </g>
  );
});

const CURSOR_PATH = "M1 1 L14 8 L8 10 L6 16 Z";

const Cursor = memo(function Cursor({
  cursor,
  camera,
}: {
  readonly cursor: RemoteCursor;
  readonly camera: Camera;
}) {
  const color = roomColor(cursor.color);
  const left = cursor.x * camera.zoom + camera.x;
  const top = cursor.y * camera.zoom + camera.y;
  return (
    <div
      className="collab-cursor"
      data-active={cursor.active ? "true" : "false"}
      data-client-id={cursor.clientId}
      style={{ "--collab-color": color, left, top } as CSSProperties}
    >
      <svg width="16" height="18" viewBox="0 0 16 18" aria-hidden="true">
        <path d={CURSOR_PATH} fill={color} stroke="var(--vel-surface)" strokeWidth="1.5" />
      </svg>
      {cursor.nickname ? (
        <span className="collab-cursor-name lg-control" data-glass-tone="dark">
          {cursor.nickname}
        </span>
      ) : null}
    </div>
  );
});

export interface CollabOverlayProps {
  readonly targetId: string;
  readonly camera: Camera;
}

export function CollabOverlay({ targetId, camera }: CollabOverlayProps) {
  const cursors = useCollabStore((s) => s.remoteCursorsByTarget[targetId]);
  const strokes = useCollabStore((s) => s.remoteLiveStrokesByTarget[targetId]);
  const lasers = useCollabStore((s) => s.remoteLasersByTarget[targetId]);
  if (!cursors && !strokes && !lasers) return null;
  return (
    <div className="collab-overlay" data-target-id={targetId}>
      <svg className="collab-vel" width="100%" height="100%">
        <g transform={`translate(${camera.x} ${camera.y}) scale(${camera.zoom})`}>
          {strokes
            ? Object.entries(strokes).map(([key, stroke]) => (
                <LiveStroke key={key} stroke={stroke} />
              ))
            : null}
          {lasers
            ? Object.entries(lasers).map(([key, laser]) => <Laser key={key} laser={laser} />)
            : null}
        </g>
      </svg>
      {cursors
        ? Object.entries(cursors).map(([key, cursor]) => (
            <Cursor key={key} cursor={cursor} camera={camera} />
          ))
        : null}
    </div>
  );
}
