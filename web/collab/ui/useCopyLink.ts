// Copying a share address: "已复制" for a moment, or the field selected with a
// hint when the clipboard refuses.
import { useEffect, useRef, useState, type RefObject } from "react";

export const COPIED_MS = 1_800;

export function useCopyLink(field: RefObject<HTMLInputElement | null>, refusedText: string) {
  const [copied, setCopied] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async (text: string) => {
    setHint(null);
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      field.current?.focus();
      field.current?.select();
      setHint(refusedText);
    }
  };
  return { copied, hint, copy };
}
