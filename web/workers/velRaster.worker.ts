// Module worker that paints tile bitmaps off the page thread.
import { RasterWorkerCore } from "../render/rasterWorkerCore";
import type { PageToWorker } from "../render/rasterProtocol";

const core = new RasterWorkerCore();
const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PageToWorker>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
};

scope.onmessage = (event) => {
  const reply = core.handle(event.data);
  if (reply) scope.postMessage(reply.message, reply.transfer);
};
