// Messages between the page and the geometry worker, and the one function that
// answers them (run inside the worker; the page thread calls the same code).
import { clusterStrokes, type ClusterInput } from "../ink/clusterStrokes";
import type { Stroke } from "../core/stroke";
import {
  prepareStrokeGeometry,
  type GeometryOptions,
  type StrokeGeometry,
} from "../ink/strokeGeometry";

export type GeometryRequest =
  | { kind: "prepare"; strokes: Stroke[]; zoom: number; options: GeometryOptions }
  | { kind: "cluster"; strokes: ClusterInput[]; proximityThreshold: number };

export type GeometryResponse =
  | { kind: "prepare"; geometry: StrokeGeometry[] }
  | { kind: "cluster"; clusterIds: (string | null)[] }
  | { kind: "error"; message: string };

export interface GeometryRequestMessage {
  id: number;
  request: GeometryRequest;
}

export interface GeometryResponseMessage {
  id: number;
  response: GeometryResponse;
}

export function answerGeometryRequest(request: GeometryRequest): GeometryResponse {
  switch (request.kind) {
    case "prepare":
      return {
        kind: "prepare",
        geometry: request.strokes.map((s) =>
          prepareStrokeGeometry(s, request.zoom, request.options),
        ),
      };
    case "cluster":
      return {
        kind: "cluster",
        clusterIds: clusterStrokes(request.strokes, request.proximityThreshold).map(
          (s) => s.cluster_id,
        ),
      };
    default: {
      const unknown: never = request;
      throw new Error(
        `Unknown geometry request kind: ${String((unknown as { kind?: unknown }).kind)}`,
      );
    }
  }
}

export function handleGeometryMessage(message: GeometryRequestMessage): GeometryResponseMessage {
  try {
    return { id: message.id, response: answerGeometryRequest(message.request) };
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    return { id: message.id, response: { kind: "error", message: text } };
  }
}
