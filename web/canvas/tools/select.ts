// The selection tools (free lasso and rectangle). Registered so that their
// presses keep the selection; they start no gesture yet.
import { idleTool } from "./tool";

export const selectTool = idleTool("select", ["select-lasso", "select-rect"], true);
