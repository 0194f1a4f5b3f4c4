// The geometry worker: answers each request with the same code the page thread
// uses as its fallback.
import { handleGeometryMessage, type GeometryRequestMessage } from "../render/geometryProtocol";

interface WorkerScope {
  onmessage: ((event: { data: GeometryRequestMessage }) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => scope.postMessage(handleGeometryMessage(event.data));
