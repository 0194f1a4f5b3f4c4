// The source files of the documents a workspace shows in its reader panes:
// one load per visible document, from the local blob when there is one, else
// downloaded with progress; loads of documents no longer shown are aborted,
// and an expired login is told apart so the pane can offer to sign in again.
import { SyncHttpError } from "../../sync/model/errors";
import type { ShareHeaders } from "../../sync/model/http";

export interface PaneSource {
  readonly id: string;
  readonly name: string;
  readonly sha256: string;
  readonly bytes?: Uint8Array;
  /** A ranged PDF: the reader asks for bytes as it needs them. */
  readonly rangeTransport?: unknown;
  readonly fallbackDownload?: () => Promise<Uint8Array>;
}

export interface SourceProgress {
  readonly percent: number;
  readonly loaded: number;
  readonly total: number | null;
}

export interface PaneSourceState {
  readonly source: PaneSource | null;
  readonly loading: boolean;
  readonly downloading?: boolean;
  readonly progress?: SourceProgress;
  readonly error?: string;
  /** The error was an expired login: the pane offers "重新登录". */
  readonly authExpired?: boolean;
}

export interface SourceDocument {
  readonly id: string;
  readonly title: string;
  readonly sourceSha256?: string;
}

export interface SourceSettings {
  readonly serverUrl: string;
  readonly authToken: string;
  readonly accountId?: string;
  /** A guest's share: downloads go to the share with these headers instead of a token. */
  readonly shareHeaders?: ShareHeaders;
}

export interface SourceOpenInput {
  readonly doc: SourceDocument;
  readonly sha256: string;
  readonly settings: SourceSettings;
  readonly signal: AbortSignal;
  readonly onProgress: (progress: SourceProgress) => void;
}

/** How one kind opens a download; the default downloads the document's blob whole. */
export type SourceOpen = (
  input: SourceOpenInput,
) => Promise<Omit<PaneSource, "id" | "name" | "sha256">>;

export interface SourceLoaderSeams {
  readonly localBlob: (sha256: string) => Promise<Blob | undefined>;
  /** The sync settings when a download may run, else null ("找不到文档源文件"). */
  readonly settings: () => SourceSettings | null;
  readonly download: SourceOpen;
}

export const SOURCE_MISSING = "找不到文档源文件";
export const LOGIN_EXPIRED = "登录已过期，请重新登录";
export const CLOSED_REASON = "已关闭文档";

export interface VisibleSource {
  readonly doc: SourceDocument;
  readonly open?: SourceOpen;
}

const IDLE: PaneSourceState = { source: null, loading: false };

function abortReason(): Error {
  const error = new Error(CLOSED_REASON);
  error.name = "AbortError";
  return error;
}

const isAbort = (error: unknown) => error instanceof Error && error.name === "AbortError";

export class SourceLoader {
  private readonly states = new Map<string, PaneSourceState>();
  private readonly running = new Map<string, AbortController>();
  private readonly listeners = new Set<() => void>();
  private visible = new Map<string, VisibleSource>();
  private snapshotValue: ReadonlyMap<string, PaneSourceState> = new Map();

  constructor(private readonly seams: SourceLoaderSeams) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The states by document id; a new object after every change. */
  snapshot(): ReadonlyMap<string, PaneSourceState> {
    return this.snapshotValue;
  }

  /** The documents shown now: others are aborted and dropped, new ones start. */
  show(sources: readonly VisibleSource[]): void {
    this.visible = new Map(sources.map((s) => [s.doc.id, s]));
    let changed = false;
    for (const id of [...this.states.keys()]) {
      if (this.visible.has(id)) continue;
      this.running.get(id)?.abort(abortReason());
      this.running.delete(id);
      this.states.delete(id);
      changed = true;
    }
    for (const source of this.visible.values()) changed = this.start(source) || changed;
    if (changed) this.publish();
  }

  retry(docId: string): void {
    const source = this.visible.get(docId);
    if (!source || this.running.has(docId)) return;
    this.states.delete(docId);
    this.start(source);
    this.publish();
  }

  dispose(): void {
    for (const controller of this.running.values()) controller.abort(abortReason());
    this.running.clear();
    this.listeners.clear();
  }

  private start({ doc, open }: VisibleSource): boolean {
    const held = this.states.get(doc.id);
    if (held && (held.source || held.error || this.running.has(doc.id))) return false;
    const sha256 = doc.sourceSha256;
    if (!sha256) {
      if (held?.error === SOURCE_MISSING) return false;
      this.states.set(doc.id, { ...IDLE, error: SOURCE_MISSING });
      return true;
    }
    const controller = new AbortController();
    this.running.set(doc.id, controller);
    this.states.set(doc.id, { source: null, loading: true });
    void this.load(doc, sha256, open ?? this.seams.download, controller);
    return true;
  }

  private async load(
    doc: SourceDocument,
    sha256: string,
    open: SourceOpen,
    controller: AbortController,
  ): Promise<void> {
    const current = () => this.running.get(doc.id) === controller;
    const set = (state: PaneSourceState) => {
      if (!current()) return;
      this.states.set(doc.id, state);
      this.publish();
    };
    const base = { id: doc.id, name: doc.title, sha256 };
    try {
      const local = await this.seams.localBlob(sha256);
      if (local) {
        const bytes = new Uint8Array(await local.arrayBuffer());
        set({ source: { ...base, bytes }, loading: false });
        return;
      }
      const settings = this.seams.settings();
      if (!settings) throw new Error(SOURCE_MISSING);
      set({ source: null, loading: true, downloading: true });
      const opened = await open({
        doc,
        sha256,
        settings,
        signal: controller.signal,
        onProgress: (progress) => set({ source: null, loading: true, downloading: true, progress }),
      });
      set({ source: { ...base, ...opened }, loading: false });
    } catch (error) {
      if (controller.signal.aborted || isAbort(error)) return;
      const expired = error instanceof SyncHttpError && error.status === 401;
      set({
        source: null,
        loading: false,
        error: expired ? LOGIN_EXPIRED : error instanceof Error ? error.message : String(error),
        ...(expired ? { authExpired: true } : {}),
      });
    } finally {
      if (current()) this.running.delete(doc.id);
    }
  }

  private publish(): void {
    this.snapshotValue = new Map(this.states);
    for (const listener of [...this.listeners]) listener();
  }
}

/** "12.3 MB": bytes in mebibytes with one decimal. */
export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** The progress line under the bar: "37% · 1.2 MB / 3.4 MB". */
export function progressLine(progress: SourceProgress): string {
  const total =
    progress.total !== null && progress.total > 0 ? ` / ${formatMegabytes(progress.total)}` : "";
  return `${Math.floor(progress.percent)}% · ${formatMegabytes(progress.loaded)}${total}`;
}
