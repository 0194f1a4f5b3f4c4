// The note tool: a press makes a note at its world point (placed on the
// paper's line) and opens it for editing; it starts no gesture.
import type { CanvasTool } from "./tool";

export const noteTool: CanvasTool = {
  name: "note",
  answers: ["note"],
  keepsSelection: true,
  press(event, _tool, context) {
    if (context.readOnly()) return undefined;
    const at = context.sample(event);
    context.makeNote({ x: at.x, y: at.y });
    return undefined;
  },
};
