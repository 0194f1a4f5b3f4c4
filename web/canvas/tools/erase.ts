// The eraser, as a tool and as a held stylus action. Registered; it starts no
// gesture yet.
import { idleTool } from "./tool";

export const eraseTool = idleTool("erase", ["eraser"], false);
