// One canvas's animation frames. Pointer input only marks the loop; the next
// frame first lets the running gesture apply what it collected, then runs the
// paints that were asked for, so a move is painted in the frame after it
// arrived and never twice. Frames come through a small seam so tests can
// step them.

/** Like the browser's: handles are above 0. */
export interface AnimationFrames {
  request(callback: (time: number) => void): number;
  cancel(handle: number): void;
}

export const browserFrames: AnimationFrames = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

type Phase = "idle" | "input" | "paint";

export class FrameLoop implements AnimationFrames {
  private pending = new Map<number, (time: number) => void>();
  private nextId = 1;
  private handle = 0;
  private scheduled = false;
  private inputWaiting = false;
  private phase: Phase = "idle";

  constructor(
    private readonly frames: AnimationFrames,
    /** Applies the input collected since the last frame; its paint requests run this frame. */
    private readonly applyInput: () => void,
  ) {}

  /** Input arrived: the next frame applies it before anything paints. */
  markInput(): void {
    this.inputWaiting = true;
    this.schedule();
  }

  /** A paint for the next frame (this one, while input is being applied). */
  request(callback: (time: number) => void): number {
    const id = this.nextId++;
    this.pending.set(id, callback);
    this.schedule();
    return id;
  }

  cancel(handle: number): void {
    this.pending.delete(handle);
  }

  /** Applies waiting input now, e.g. at a release, which must not wait for a frame. */
  flushInput(): void {
    // Inside a frame, the frame itself applies it.
    if (!this.inputWaiting || this.phase !== "idle") return;
    this.inputWaiting = false;
    this.phase = "input";
    try {
      this.applyInput();
    } finally {
      this.phase = "idle";
      if (this.pending.size > 0) this.schedule();
    }
  }

  /** Drops what waits; the loop runs again on the next request. */
  dispose(): void {
    if (this.scheduled) this.frames.cancel(this.handle);
    this.scheduled = false;
    this.pending.clear();
    this.inputWaiting = false;
  }

  private schedule(): void {
    if (this.scheduled || this.phase !== "idle") return;
    this.scheduled = true;
    this.handle = this.frames.request((time) => this.run(time));
  }

  private run(time: number): void {
    this.scheduled = false;
    let failure: unknown;
    this.phase = "input";
    if (this.inputWaiting) {
      this.inputWaiting = false;
      try {
        this.applyInput();
      } catch (error) {
        failure = error;
      }
    }
    this.phase = "paint";
    const due = this.pending;
    this.pending = new Map();
    // One failing paint must not take the others' frame.
    for (const paint of due.values()) {
      try {
        paint(time);
      } catch (error) {
        failure ??= error;
      }
    }
    this.phase = "idle";
    if (this.pending.size > 0 || this.inputWaiting) this.schedule();
    if (failure !== undefined) throw failure;
  }
}
