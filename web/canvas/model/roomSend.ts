// The one place canvases hand what they send to a shared room. Nothing is
// sent until the room connection plugs itself in.
import type {
  CursorMessage,
  Identity,
  LaserMessage,
  StrokeLiveMessage,
  ViewportMessage,
} from "../../collab/model/liveMessages";

/** A message as a canvas makes it: the room client adds who sends it. */
export type Outgoing<T> = Omit<T, keyof Identity>;

export interface RoomMessages {
  readonly laser: Outgoing<LaserMessage>;
  readonly cursor: Outgoing<CursorMessage>;
  readonly "stroke-live": Outgoing<StrokeLiveMessage>;
  readonly viewport: Outgoing<ViewportMessage>;
  /** Kept by the room client for when following stops; not sent now. */
  readonly "viewport-remember": Outgoing<ViewportMessage>;
}

export type RoomMessageKind = keyof RoomMessages;

type RoomSend = (kind: RoomMessageKind, message: unknown) => void;

let send: RoomSend | undefined;

/** Plugs the room in (or out, with nothing); returns the previous sender. */
export function setRoomSend(next: RoomSend | undefined): RoomSend | undefined {
  const previous = send;
  send = next;
  return previous;
}

export function sendToRoom<K extends RoomMessageKind>(kind: K, message: RoomMessages[K]): void {
  send?.(kind, message);
}

/** What of a room client the canvases' messages go to. */
export interface RoomSendTarget {
  sendLaser(message: LaserMessage): boolean;
  sendCursor(message: CursorMessage): boolean;
  sendStrokeLive(message: StrokeLiveMessage): boolean;
  sendViewport(message: ViewportMessage): boolean;
  rememberViewport(message: ViewportMessage): void;
}

/** The sender that hands each kind to its room client call (the client stamps the identity). */
export function roomSendFor(client: RoomSendTarget): RoomSend {
  return (kind, message) => {
    switch (kind) {
      case "laser":
        client.sendLaser(message as LaserMessage);
        return;
      case "cursor":
        client.sendCursor(message as CursorMessage);
        return;
      case "stroke-live":
        client.sendStrokeLive(message as StrokeLiveMessage);
        return;
      case "viewport":
        client.sendViewport(message as ViewportMessage);
        return;
      case "viewport-remember":
        client.rememberViewport(message as ViewportMessage);
        return;
      default: {
        const never: never = kind;
        throw new Error(`unknown room message kind ${String(never)}`);
      }
    }
  };
}
