// The front end's side of desktop updates: the stored preferences, dismissed
// versions, version order, the custom endpoint check and the updater's state
// machine over the host's check_for_update / install_update and its progress
// events. Plain logic: the host, storage and timers come in as arguments.

export const PREFS_KEY = "velto-updater-prefs";
export const DISMISSED_PREFIX = "velto-updater-dismissed:";
export const PROGRESS_EVENT = "velto://updater-progress";
export const AUTO_CHECK_DELAY_MS = 3000;
export const INVALID_SEMVER = "无效的语义版本号。";
export const INVALID_CUSTOM_ENDPOINT = "自定义更新源必须是有效的 HTTPS URL。";

export interface UpdaterPrefs {
  readonly autoCheck: boolean;
  readonly customEndpoint: string;
}
export const DEFAULT_PREFS: UpdaterPrefs = { autoCheck: true, customEndpoint: "" };

export interface UpdateInfo {
  readonly version: string;
  readonly notes: string | null;
  readonly pubDate: string | null;
  readonly url: string;
  readonly signature: string | null;
  readonly sha256: string | null;
}
export interface UpdateCheckResult {
  readonly status: "available" | "up-to-date" | "unconfigured";
  readonly currentVersion: string;
  readonly update: UpdateInfo | null;
  readonly message: string | null;
}
export interface UpdateProgress {
  readonly phase: "downloading" | "installing" | "restarting";
  readonly downloaded: number;
  readonly total: number | null;
  readonly percent: number;
}
export const INITIAL_PROGRESS: UpdateProgress = {
  phase: "downloading",
  downloaded: 0,
  total: null,
  percent: 0,
};

type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

export function readPrefs(storage: KeyValueStorage): UpdaterPrefs {
  let value: unknown;
  try {
    const text = storage.getItem(PREFS_KEY);
    value = text === null ? null : JSON.parse(text);
  } catch {
    return DEFAULT_PREFS;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return DEFAULT_PREFS;
  const record = value as Record<string, unknown>;
  return {
    autoCheck: typeof record.autoCheck === "boolean" ? record.autoCheck : DEFAULT_PREFS.autoCheck,
    customEndpoint:
      typeof record.customEndpoint === "string"
        ? record.customEndpoint
        : DEFAULT_PREFS.customEndpoint,
  };
}

export function writePrefs(storage: KeyValueStorage, prefs: UpdaterPrefs): void {
  try {
    storage.setItem(PREFS_KEY, JSON.stringify(prefs));
  } catch {
    // A full or refused storage keeps the old preferences.
  }
}

/** The offered version as dismissals are keyed: trimmed, no leading v, no build part. */
export function dismissalVersion(version: string): string {
  const bare = version.trim().replace(/^[vV]/, "");
  const plus = bare.indexOf("+");
  return plus < 0 ? bare : bare.slice(0, plus);
}

export function isDismissed(storage: KeyValueStorage, version: string): boolean {
  try {
    return storage.getItem(DISMISSED_PREFIX + dismissalVersion(version)) === "true";
  } catch {
    return false;
  }
}

export function dismiss(storage: KeyValueStorage, version: string): void {
  try {
    storage.setItem(DISMISSED_PREFIX + dismissalVersion(version), "true");
  } catch {
    // Not remembered: the notice comes back next time.
  }
}

const NUMBER = "(0|[1-9][0-9]*)";
const IDENTIFIER = "[0-9A-Za-z-]+";
const IDENTIFIERS = `${IDENTIFIER}(?:\\.${IDENTIFIER})*`;
const SEMVER = new RegExp(
  `^${NUMBER}\\.${NUMBER}\\.${NUMBER}(?:-(${IDENTIFIERS}))?(?:\\+(${IDENTIFIERS}))?$`,
  "i",
);

interface ParsedVersion {
  readonly main: readonly [string, string, string];
  readonly pre: readonly string[];
}

function parseVersion(text: string): ParsedVersion {
  const match = SEMVER.exec(text.trim().replace(/^[vV]/, ""));
  if (!match) throw new Error(INVALID_SEMVER);
  const pre = match[4] ? match[4].split(".") : [];
  if (pre.some((part) => /^0[0-9]+$/.test(part))) throw new Error(INVALID_SEMVER);
  return { main: [match[1]!, match[2]!, match[3]!], pre };
}

const sign = (n: number) => (n < 0 ? -1 : n > 0 ? 1 : 0);
const isNumeric = (part: string) => /^[0-9]+$/.test(part);
// Decimal strings of any length: a longer one is larger.
const compareDigits = (a: string, b: string) =>
  a.length !== b.length ? sign(a.length - b.length) : a < b ? -1 : a > b ? 1 : 0;

/** -1, 0 or 1; build metadata is ignored. Throws "无效的语义版本号。". */
export function compareSemver(a: string, b: string): -1 | 0 | 1 {
  const left = parseVersion(a);
  const right = parseVersion(b);
  for (let i = 0; i < 3; i += 1) {
    const order = compareDigits(left.main[i]!, right.main[i]!);
    if (order !== 0) return order as -1 | 1;
  }
  if (!left.pre.length || !right.pre.length) {
    return left.pre.length === right.pre.length ? 0 : left.pre.length ? -1 : 1;
  }
  for (let i = 0; ; i += 1) {
    const x = left.pre[i];
    const y = right.pre[i];
    if (x === undefined && y === undefined) return 0;
    if (y === undefined) return 1;
    if (x === undefined) return -1;
    if (x === y) continue;
    const xn = isNumeric(x);
    const yn = isNumeric(y);
    if (xn && yn) return compareDigits(x, y) as -1 | 1;
    if (xn !== yn) return xn ? -1 : 1;
    return x < y ? -1 : 1;
  }
}

/** The trimmed address when the host's first rules would admit it; the allowlist is the host's. */
export function validateCustomEndpoint(text: string): string | undefined {
  const trimmed = text.trim();
  if (!/^https:\/\/[^/?#]/i.test(trimmed)) return undefined;
  if (/[\s\\]/u.test(trimmed)) return undefined;
  try {
    const url = new URL(trimmed);
    if (!url.hostname || url.username || url.password) return undefined;
  } catch {
    return undefined;
  }
  return trimmed;
}

/** The progress bar's figure: the nearest whole percent, 0..100. */
export const shownPercent = (percent: number) =>
  Math.min(100, Math.max(0, Math.round(Number.isFinite(percent) ? percent : 0)));

export type CheckStatus =
  "idle" | "checking" | "available" | "up-to-date" | "unconfigured" | "error";

export interface UpdaterState {
  readonly status: CheckStatus;
  readonly update: UpdateInfo | null;
  readonly message: string | null;
  readonly currentVersion: string;
  readonly prefs: UpdaterPrefs;
  readonly showBanner: boolean;
  readonly installing: boolean;
  readonly installerStarted: boolean;
  readonly progress: UpdateProgress | null;
  readonly installError: string | null;
}

export interface UpdaterHost {
  /** Whether the page runs in the desktop host; elsewhere everything is inert. */
  readonly available: boolean;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  readonly storage: KeyValueStorage;
  setTimer(run: () => void, ms: number): () => void;
  /** After a failed hand-over (the page had closed its database for the new program): open it again. */
  resumeAfterFailedRestart?: () => Promise<void>;
}

const failureText = (err: unknown, fallback: string) => {
  if (typeof err === "string" && err.trim()) return err;
  if (err instanceof Error && err.message) return err.message;
  return fallback;
};

/** One updater: its state, a check generation and the pending offer. */
export class UpdaterController {
  private state: UpdaterState;
  private readonly listeners = new Set<() => void>();
  private generation = 0;
  private manualChecked = false;
  private offer: { update: UpdateInfo; endpoint: string | undefined } | null = null;
  private stopTimer: (() => void) | null = null;

  constructor(
    private readonly host: UpdaterHost,
    frontendVersion: string,
  ) {
    this.state = {
      status: "idle",
      update: null,
      message: null,
      currentVersion: frontendVersion,
      prefs: host.available ? readPrefs(host.storage) : DEFAULT_PREFS,
      showBanner: false,
      installing: false,
      installerStarted: false,
      progress: null,
      installError: null,
    };
  }

  getState = () => this.state;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<UpdaterState>) {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  /** The automatic check three seconds after the shell mounted; returns its cancel. */
  startAutomatic(): () => void {
    if (!this.host.available) return () => {};
    this.stopTimer = this.host.setTimer(() => {
      this.stopTimer = null;
      if (this.state.prefs.autoCheck && !this.manualChecked) {
        void this.run(this.savedEndpoint(), true);
      }
    }, AUTO_CHECK_DELAY_MS);
    return () => {
      this.stopTimer?.();
      this.stopTimer = null;
    };
  }

  check(endpoint?: string): Promise<void> {
    this.manualChecked = true;
    const given = endpoint?.trim() ? endpoint : undefined;
    return this.run(given ?? this.savedEndpoint(), false);
  }

  private savedEndpoint(): string | undefined {
    return this.state.prefs.customEndpoint.trim() ? this.state.prefs.customEndpoint : undefined;
  }

  private endpointArgs(endpoint: string | undefined): Record<string, unknown> {
    if (endpoint === undefined || !endpoint.trim()) return {};
    const accepted = validateCustomEndpoint(endpoint);
    if (accepted === undefined) throw new Error(INVALID_CUSTOM_ENDPOINT);
    return { endpoint: accepted };
  }

  private async run(endpoint: string | undefined, automatic: boolean): Promise<void> {
    if (!this.host.available || this.state.installing) return;
    const generation = ++this.generation;
    this.offer = null;
    this.set({
      status: "checking",
      showBanner: false,
      installError: null,
      progress: null,
      installerStarted: false,
    });
    try {
      const answer = (await this.host.invoke(
        "check_for_update",
        this.endpointArgs(endpoint),
      )) as UpdateCheckResult;
      if (generation !== this.generation) return;
      const currentVersion = answer.currentVersion || this.state.currentVersion;
      if (
        answer.status === "available" &&
        answer.update &&
        compareSemver(currentVersion, answer.update.version) === -1
      ) {
        this.offer = { update: answer.update, endpoint };
        this.set({
          currentVersion,
          status: "available",
          update: answer.update,
          message: answer.message,
          showBanner: automatic && !isDismissed(this.host.storage, answer.update.version),
        });
        return;
      }
      this.set({
        currentVersion,
        status: answer.status === "unconfigured" ? "unconfigured" : "up-to-date",
        update: null,
        message: answer.message,
      });
    } catch (err) {
      if (generation !== this.generation) return;
      if (automatic) this.set({ status: "idle", update: null, message: null });
      else this.set({ status: "error", update: null, message: failureText(err, "无法检查更新") });
    }
  }

  savePrefs(prefs: UpdaterPrefs): void {
    if (!this.host.available || this.state.installing) return;
    writePrefs(this.host.storage, prefs);
    const changed = prefs.customEndpoint !== this.state.prefs.customEndpoint;
    this.set({ prefs });
    if (!changed) return;
    this.generation += 1;
    this.offer = null;
    this.set({
      status: "idle",
      update: null,
      message: null,
      showBanner: false,
      progress: null,
      installError: null,
      installerStarted: false,
    });
  }

  async install(): Promise<void> {
    const offer = this.offer;
    if (!this.host.available || !offer || this.state.installing) return;
    this.set({
      installing: true,
      showBanner: true,
      installError: null,
      progress: INITIAL_PROGRESS,
    });
    let stop: (() => void) | null = null;
    let prepared = false;
    try {
      stop = await this.host.listen(PROGRESS_EVENT, (payload) => {
        const progress = payload as UpdateProgress;
        this.set({ progress });
        if (progress.phase === "restarting" && !prepared) prepared = true;
      });
      const result = await this.host.invoke("install_update", this.endpointArgs(offer.endpoint));
      this.offer = null;
      if (result === "up-to-date") {
        this.set({
          status: "up-to-date",
          update: null,
          showBanner: false,
          progress: null,
          installing: false,
        });
        return;
      }
      if (result === "installer-started") {
        this.set({ installerStarted: true, installing: false });
        return;
      }
      this.set({
        progress: {
          ...(this.state.progress ?? INITIAL_PROGRESS),
          phase: "restarting",
          percent: 100,
        },
      });
    } catch (err) {
      if (prepared) await this.host.resumeAfterFailedRestart?.().catch(() => {});
      this.set({ installError: failureText(err, "无法安装更新"), installing: false });
    } finally {
      stop?.();
    }
  }

  dismissBanner(): void {
    const update = this.state.update;
    if (update) dismiss(this.host.storage, update.version);
    this.set({ showBanner: false });
  }
}
