// The lasso of a held side button. Registered so that its press keeps the
// selection; it starts no gesture yet.
import { idleTool } from "./tool";

export const lassoTool = idleTool("lasso", ["lasso"], true);
