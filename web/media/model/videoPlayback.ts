// The rules of the video pane apart from its view: where playback resumes,
// the A-B loop, the speeds and how times read.

export const RESUME_PREFIX = "velto:video-resume:v1:";
export const RESUME_MIN_SEC = 2;
export const RESUME_WRITE_INTERVAL_MS = 3_000;
const FINISHED_TAIL_SEC = 5;
const FINISHED_RATIO = 0.98;

export const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3] as const;

/** "1.0×", "1.25×". */
export const speedLabel = (speed: number) =>
  `${Number.isInteger(speed) ? speed.toFixed(1) : String(speed)}×`;

export interface VideoResumePosition {
  readonly currentTime: number;
  readonly duration: number;
  readonly updatedAt: number;
}

/** What the resume keys of a video are made of. */
export interface ResumeSubject {
  readonly workspaceId: string;
  readonly resourceId: string;
  readonly blobId?: string;
  readonly externalSource?: {
    readonly provider: "baidu" | "webdav";
    readonly fsId?: string | number;
    readonly connectionId?: string;
    readonly path?: string;
  };
}

/** Every key a video's position is written under, the resource's first. */
export function resumeKeys(subject: ResumeSubject): string[] {
  const keys = [`res:${subject.workspaceId}:${subject.resourceId}`];
  const external = subject.externalSource;
  if (subject.blobId) keys.push(`blob:${subject.blobId}`);
  else if (external?.provider === "baidu" && external.fsId !== undefined && external.fsId !== "")
    keys.push(`baidu:${external.fsId}`);
  else if (external?.provider === "webdav")
    keys.push(`webdav:${external.connectionId ?? ""}:${external.path ?? ""}`);
  return keys.map((k) => RESUME_PREFIX + k);
}

export function isFinished(time: number, duration: number): boolean {
  if (!(Number.isFinite(duration) && duration > 0)) return false;
  return time >= Math.max(0, duration - FINISHED_TAIL_SEC) || time / duration >= FINISHED_RATIO;
}

function parseRecord(text: string | null): VideoResumePosition | undefined {
  if (!text) return undefined;
  try {
    const value = JSON.parse(text) as Partial<VideoResumePosition> | null;
    if (!value || typeof value.currentTime !== "number" || !Number.isFinite(value.currentTime))
      return undefined;
    const duration = typeof value.duration === "number" && value.duration > 0 ? value.duration : 0;
    const updatedAt = typeof value.updatedAt === "number" ? value.updatedAt : 0;
    return { currentTime: value.currentTime, duration, updatedAt };
  } catch {
    return undefined;
  }
}

/** The first stored position worth resuming, checked against the player's duration when known. */
export function readResume(
  storage: Pick<Storage, "getItem">,
  keys: readonly string[],
  playerDuration: number,
): VideoResumePosition | undefined {
  for (const key of keys) {
    const record = parseRecord(storage.getItem(key));
    if (!record || record.currentTime <= RESUME_MIN_SEC) continue;
    const duration =
      Number.isFinite(playerDuration) && playerDuration > 0 ? playerDuration : record.duration;
    if (isFinished(record.currentTime, duration)) continue;
    return record;
  }
  return undefined;
}

/** Writes a position under every key, or removes them all once the video is finished. */
export function writeResume(
  storage: Pick<Storage, "setItem" | "removeItem">,
  keys: readonly string[],
  time: number,
  duration: number,
  now = Date.now(),
): void {
  if (isFinished(time, duration)) {
    clearResume(storage, keys);
    return;
  }
  const record: VideoResumePosition = {
    currentTime: time,
    duration: Number.isFinite(duration) && duration > 0 ? duration : 0,
    updatedAt: now,
  };
  const text = JSON.stringify(record);
  for (const key of keys) {
    try {
      storage.setItem(key, text);
    } catch {
      // A full storage loses only the resume point.
    }
  }
}

export function clearResume(storage: Pick<Storage, "removeItem">, keys: readonly string[]): void {
  for (const key of keys) storage.removeItem(key);
}

export interface AbLoop {
  readonly a: number | null;
  readonly b: number | null;
  readonly looping: boolean;
}

export const NO_LOOP: AbLoop = { a: null, b: null, looping: false };

/** "设置 A 点": B goes when it is not past the new A. */
export function setPointA(loop: AbLoop, time: number): AbLoop {
  const keepB = loop.b !== null && loop.b > time;
  return { a: time, b: keepB ? loop.b : null, looping: keepB && loop.looping };
}

/** "设置 B 点": only after A, at a time past it. */
export function setPointB(loop: AbLoop, time: number): AbLoop {
  if (loop.a === null || !(time > loop.a)) return loop;
  return { ...loop, b: time };
}

/** Where playback must go while looping, or null. */
export function loopJump(loop: AbLoop, time: number): number | null {
  if (!loop.looping || loop.a === null || loop.b === null) return null;
  return time >= loop.b ? loop.a : null;
}

const two = (n: number) => String(n).padStart(2, "0");

/** "01:05", "1:02:03". */
export function formatVideoTime(seconds: number): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}
