// The fit-to-width of each group's reader, so that the bar's fit acts on the
// reader of the focused group rather than on a canvas behind it. Each group
// gets one registration function for the life of the view: readers register
// again whenever that function changes.
import { useState } from "react";

type Fit = () => void;
type Register = (fit: Fit | null) => void;

export interface ReaderFits {
  registerFor(groupId: string): Register;
  fitOf(groupId: string | null | undefined): Fit | undefined;
}

export function useReaderFits(): ReaderFits {
  const [fits] = useState(() => {
    const held = new Map<string, Fit>();
    const registers = new Map<string, Register>();
    return {
      registerFor(groupId: string): Register {
        let register = registers.get(groupId);
        if (!register) {
          register = (fit) => {
            if (fit) held.set(groupId, fit);
            else held.delete(groupId);
          };
          registers.set(groupId, register);
        }
        return register;
      },
      fitOf: (groupId: string | null | undefined) => (groupId ? held.get(groupId) : undefined),
    };
  });
  return fits;
}
