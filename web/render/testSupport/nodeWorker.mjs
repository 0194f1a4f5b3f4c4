// Runs a module worker of web/workers inside Node's worker_threads for Vitest:
// `self` gets the worker's side of the message channel, then the real worker
// module is imported (TypeScript through tsx, registered in this thread).
// Messages that arrive while it loads wait, as a browser would keep them.
// Mode "crash" throws outside any handler, as a broken worker would.
import { pathToFileURL } from "node:url";
import { parentPort, workerData } from "node:worker_threads";
import { register } from "tsx/esm/api";

const scope = {
  onmessage: null,
  postMessage: (message) => parentPort.postMessage(message),
};
globalThis.self = scope;
const early = [];
let loaded = false;
const deliver = (data) => {
  if (workerData.mode === "crash") throw new Error("worker crashed");
  scope.onmessage?.({ data });
};
parentPort.on("message", (data) => (loaded ? deliver(data) : early.push(data)));
register();
await import(pathToFileURL(workerData.module).href);
loaded = true;
early.splice(0).forEach(deliver);
