/** The message of a thrown value, whatever was thrown. */
export const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
