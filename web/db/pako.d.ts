// The parts of pako (software gzip) the front end uses; the package ships no types.
declare module "pako" {
  export function gzip(data: Uint8Array | string): Uint8Array;
  export function ungzip(data: Uint8Array): Uint8Array;
  /** zlib-wrapped deflate, as PDF streams with /FlateDecode hold. */
  export function deflate(data: Uint8Array, options?: { level?: number }): Uint8Array;
  /** Streaming inflate: each output piece goes to `onData` as it is made. */
  export class Inflate {
    onData: (chunk: Uint8Array) => void;
    err: number;
    msg: string;
    push(data: Uint8Array, last: boolean): boolean;
  }
}
