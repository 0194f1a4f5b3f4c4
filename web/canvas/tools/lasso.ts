// The lasso of a held side button: the select tool's free lasso, clearing
// the selection first.
export { lassoTool } from "./select";
