// Video elements parked for a few seconds after their pane unmounted, so a
// pane that is docked somewhere else picks up the same element and plays on.
import { KEEP_ALIVE_MS } from "../model/streamSource";

export interface ParkedPlayer {
  readonly video: HTMLVideoElement;
  readonly src: string;
  readonly wasPlaying: boolean;
  readonly currentTime: number;
  readonly playbackRate: number;
  readonly volume: number;
  readonly muted: boolean;
}

const parked = new Map<string, ParkedPlayer & { timer: ReturnType<typeof setTimeout> }>();

/** Empties a player so it lets go of its address and its buffers. */
export function cleanPlayer(video: HTMLVideoElement): void {
  video.pause();
  video.removeAttribute("src");
  video.load();
}

export function newPlayer(): HTMLVideoElement {
  const video = document.createElement("video");
  video.playsInline = true;
  video.preload = "metadata";
  video.crossOrigin = "anonymous";
  return video;
}

/** The parked player of the key (its cleanup cancelled), or a new one. */
export function takePlayer(key: string): { video: HTMLVideoElement; parked?: ParkedPlayer } {
  const found = parked.get(key);
  if (!found) return { video: newPlayer() };
  parked.delete(key);
  clearTimeout(found.timer);
  return { video: found.video, parked: found };
}

/** Records the player's state, takes it off the page and keeps it for the grace period. */
export function parkPlayer(key: string, video: HTMLVideoElement): void {
  const wasPlaying = !video.paused && !video.ended;
  if (wasPlaying) video.pause();
  video.remove();
  const before = parked.get(key);
  if (before && before.video !== video) {
    clearTimeout(before.timer);
    cleanPlayer(before.video);
  }
  const timer = setTimeout(() => {
    if (parked.get(key)?.video !== video) return;
    parked.delete(key);
    cleanPlayer(video);
  }, KEEP_ALIVE_MS);
  parked.set(key, {
    video,
    src: video.getAttribute("src") ?? "",
    wasPlaying,
    currentTime: video.currentTime,
    playbackRate: video.playbackRate,
    volume: video.volume,
    muted: video.muted,
    timer,
  });
}
