// The one place canvases hand what they send to a shared room (laser trails
// for now). Nothing is sent until the room connection plugs itself in.
export type RoomMessageKind = "laser";

type RoomSend = (kind: RoomMessageKind, message: unknown) => void;

let send: RoomSend | undefined;

/** Plugs the room in (or out, with nothing); returns the previous sender. */
export function setRoomSend(next: RoomSend | undefined): RoomSend | undefined {
  const previous = send;
  send = next;
  return previous;
}

export function sendToRoom(kind: RoomMessageKind, message: unknown): void {
  send?.(kind, message);
}
