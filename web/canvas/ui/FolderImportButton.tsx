// "导入文件夹": a folder chosen through a hidden directory input, handed to the
// caller as an import list (documents with their folder paths, what was skipped).
import { useRef, type ReactNode } from "react";
import { planImportFromFiles, type ImportPlan } from "../../library/model/importPlan";

export interface FolderImportButtonProps {
  readonly onImport: (plan: ImportPlan) => void;
  readonly className?: string;
  readonly children?: ReactNode;
}

export function FolderImportButton({ onImport, className, children }: FolderImportButtonProps) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <button type="button" className={className} onClick={() => input.current?.click()}>
        {children ?? "导入文件夹"}
      </button>
      <input
        ref={(el) => {
          input.current = el;
          // The directory attributes are not in React's typings.
          el?.setAttribute("webkitdirectory", "");
          el?.setAttribute("directory", "");
        }}
        type="file"
        multiple
        hidden
        onChange={(e) => {
          const files = [...(e.currentTarget.files ?? [])];
          // Reset so that the same folder can be chosen again.
          e.currentTarget.value = "";
          if (files.length > 0) onImport(planImportFromFiles(files));
        }}
      />
    </>
  );
}
