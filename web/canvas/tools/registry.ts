// Every canvas tool, one line each. A press asks here which tool answers its
// tool id (or held stylus action); a new tool is a new module and a new line.
import { drawTool } from "./draw";
import { eraseTool } from "./erase";
import { laserTool } from "./laser";
import { lassoTool } from "./lasso";
import { noteTool } from "./note";
import { panTool } from "./pan";
import { selectTool } from "./select";
import type { CanvasTool } from "./tool";

export const CANVAS_TOOLS: readonly CanvasTool[] = [
  drawTool,
  noteTool,
  panTool,
  selectTool,
  eraseTool,
  laserTool,
  lassoTool,
];

/** The tool answering each id; an id answered twice is a fault of the list. */
export function toolTable(tools: readonly CanvasTool[]): ReadonlyMap<string, CanvasTool> {
  const table = new Map<string, CanvasTool>();
  for (const tool of tools) {
    for (const id of tool.answers) {
      const taken = table.get(id);
      if (taken) throw new Error(`Tool id "${id}" is answered by ${taken.name} and ${tool.name}`);
      table.set(id, tool);
    }
  }
  return table;
}

const TABLE = toolTable(CANVAS_TOOLS);

/** The tool a press with this tool id or held action runs; none for ids no tool answers. */
export function toolFor(id: string): CanvasTool | undefined {
  return TABLE.get(id);
}
