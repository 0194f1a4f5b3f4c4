// Maths lines in notes are answered by the expression engine, in the display
// format the settings name; a change of format re-renders them.
import { evaluateMathLine } from "../math/model/mathLine";
import { configureMathLineEvaluator } from "../notes/model/noteMarkdown";
import { useVelStore } from "../store/useVelStore";

let unsubscribe: (() => void) | undefined;

export function installMathLineAnswers(): void {
  const formatOf = () => {
    const format = useVelStore.getState().workspaceSettings.mathResultFormat;
    return typeof format === "string" ? format : "exact";
  };
  let format = formatOf();
  configureMathLineEvaluator((line) => evaluateMathLine(line, format));
  unsubscribe?.();
  unsubscribe = useVelStore.subscribe(() => {
    if (formatOf() === format) return;
    format = formatOf();
    configureMathLineEvaluator((line) => evaluateMathLine(line, format));
  });
}
