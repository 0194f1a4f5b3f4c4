export function benchStroke(i: number, targetId: string): Record<string, unknown>;
