// The icon of each tool, brush kind and tool-set icon value.
import {
  BookOpen,
  Brush,
  Eraser,
  Feather,
  Hand,
  Highlighter,
  Lasso,
  PenLine,
  PenTool,
  Pencil,
  Presentation,
  Ruler,
  Scissors,
  Shapes,
  Sigma,
  Sparkles,
  SquareDashed,
  StickyNote,
  Zap,
  type LucideIcon,
} from "lucide-react";

const TOOL_ICONS: Readonly<Record<string, LucideIcon>> = {
  gel: PenLine,
  fountain: PenTool,
  ballpoint: Feather,
  pencil: Pencil,
  highlighter: Highlighter,
  engineering: Ruler,
  neon: Sparkles,
  eraser: Eraser,
  "select-lasso": Lasso,
  lasso: Lasso,
  "select-rect": SquareDashed,
  clip: Scissors,
  pan: Hand,
  note: StickyNote,
  laser: Zap,
  shape: Shapes,
};

const SET_ICONS: Readonly<Record<string, LucideIcon>> = {
  math: Sigma,
  paper: BookOpen,
  chalkboard: Presentation,
  custom: Brush,
};

export function ToolIcon({
  tool,
  size = 18,
  color,
}: {
  tool: string;
  size?: number;
  color?: string | undefined;
}) {
  const Icon = TOOL_ICONS[tool] ?? PenLine;
  return <Icon size={size} aria-hidden="true" {...(color ? { color } : {})} />;
}

export function ToolSetIcon({ icon, size = 16 }: { icon: string; size?: number }) {
  const Icon = SET_ICONS[icon] ?? Brush;
  return <Icon size={size} aria-hidden="true" />;
}
