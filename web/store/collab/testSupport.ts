// A room socket the test answers for the server; it carries close listeners like a browser's.
import type { RoomSocket } from "../../collab/model/roomClient";

type Handler = ((event: never) => void) | null;

export class FakeSocket extends EventTarget implements RoomSocket {
  static all: FakeSocket[] = [];
  readyState = 0;
  bufferedAmount = 0;
  onopen: Handler = null;
  onmessage: Handler = null;
  onclose: Handler = null;
  onerror: Handler = null;
  readonly sent: Record<string, unknown>[] = [];
  constructor(readonly url: string) {
    super();
    FakeSocket.all.push(this);
  }
  send(data: string) {
    this.sent.push(JSON.parse(data) as Record<string, unknown>);
  }
  close() {}
  welcome(extra: Record<string, unknown> = {}) {
    this.readyState = 1;
    (this.onopen as (e: unknown) => void)?.({});
    this.receive({
      type: "welcome",
      clientId: "me",
      strokeCodec: "d1",
      participants: [],
      ...extra,
    });
  }
  receive(message: Record<string, unknown>) {
    (this.onmessage as (e: unknown) => void)?.({ data: JSON.stringify(message) });
  }
  serverClose(code: number, reason = "") {
    this.readyState = 3;
    const event = Object.assign(new Event("close"), { code, reason });
    this.dispatchEvent(event);
    (this.onclose as (e: unknown) => void)?.({ code, reason });
  }
}
