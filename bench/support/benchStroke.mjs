// The stroke the sync benchmarks fill a workspace with: six points of gel ink
// on a grid, created in order.
export function benchStroke(i, targetId) {
  const points = Array.from({ length: 6 }, (_, k) => ({
    x: (i % 400) * 3 + k,
    y: Math.floor(i / 400) * 3 + k,
    pressure: 0.5,
    tiltX: 0,
    tiltY: 0,
    timestamp: k * 8,
  }));
  return {
    id: `s${i}`,
    targetId,
    layerId: "tool:gel",
    points,
    brush: {
      id: "gel",
      name: "gel",
      kind: "gel",
      color: "#202124",
      size: 2,
      opacity: 1,
      smoothing: 0.5,
    },
    pointerType: "pen",
    bbox: { minX: 0, minY: 0, maxX: 6, maxY: 6 },
    cluster_id: null,
    createdAt: i,
    updatedAt: i,
  };
}
