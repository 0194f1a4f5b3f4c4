// The laser pointer. Registered; it starts no gesture yet.
import { idleTool } from "./tool";

export const laserTool = idleTool("laser", ["laser"], false);
