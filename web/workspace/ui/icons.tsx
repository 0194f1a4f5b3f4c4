// One icon per kind of resource or tab.
import {
  FileText,
  Globe,
  Image,
  NotebookPen,
  PenLine,
  Presentation,
  SquareLibrary,
  Video,
  type LucideIcon,
} from "lucide-react";

const ICONS: Readonly<Record<string, LucideIcon>> = {
  pdf: FileText,
  docx: FileText,
  video: Video,
  image: Image,
  web: Globe,
  blockdoc: SquareLibrary,
  companion: NotebookPen,
  "companion-notes": NotebookPen,
  canvas: PenLine,
};

export function ResourceIcon({
  kind,
  sourceType,
}: {
  kind: string;
  sourceType?: string | undefined;
}) {
  const Icon = sourceType === "pptx" ? Presentation : (ICONS[kind] ?? FileText);
  return <Icon size={14} aria-hidden="true" className="study-kind-icon" />;
}
