// Where this device is, saved shortly after each navigation and synced like
// any other change; a newer record from another device is applied at once
// while nothing was navigated here yet, or offered. Also the reader's
// position, which a record points at.
import { newId } from "../../core/ids";
import type { VeltoDB } from "../../db/schema";
import { makeOp } from "../../sync/model/ops";
import { enqueueSyncOps } from "../../sync/model/queue";
import {
  checkRemoteSessionStep,
  isValidSessionState,
  mayReplaceLocalSession,
  planSessionApply,
  sessionSnapshot,
  shouldDeleteRemoteSession,
  shouldStoreRemoteSession,
  SESSION_STATE_ID,
  SESSION_STATE_KIND,
  type SessionSnapshot,
  type SessionState,
} from "../../workspace/model/session";
import { storeDatabase, storeService } from "../services";
import type { SliceContext } from "./context";
import type { DocumentWriteInternals } from "./workspaceWrites";
import { errorMessage, isGuestMode, liveWorkspaceRoot, modelDocuments } from "./workspaceShared";
import type { WorkspaceActions } from "./workspaceTypes";

export const SESSION_SAVE_DELAY_MS = 1500;
export const LOCAL_SESSION_KEY = "local-session-state";
export const REMOTE_SESSION_KEY = "remote-session-state";
export const HANDLED_SESSION_KEY = "handled-remote-session";
export const DEVICE_ID_KEY = "velto-device-id";
const SESSION_COLLECTION = "workspaces";

/** This installation's id, made once inside a read-write transaction so concurrent first uses agree. */
export async function getDeviceId(db: VeltoDB = storeDatabase()): Promise<string> {
  return db.transaction("rw", db.kv, async () => {
    const stored = (await db.kv.get(DEVICE_ID_KEY))?.value;
    if (typeof stored === "string" && stored !== "") return stored;
    const id = newId();
    await db.kv.put({ key: DEVICE_ID_KEY, value: id });
    return id;
  });
}

type SessionPart = Pick<
  WorkspaceActions,
  | "publishSession"
  | "markLocalNavigation"
  | "setPendingRemoteHandoff"
  | "dismissPendingRemoteHandoff"
  | "receiveRemoteSession"
  | "receiveRemoteSessionDelete"
  | "checkRemoteSession"
  | "applySessionState"
  | "setActivePdf"
  | "setPdfCurrentPage"
  | "requestPdfJump"
>;

const wholePages = (count: unknown) =>
  typeof count === "number" && Number.isFinite(count) && count > 0 ? Math.trunc(count) : 0;

export function createSessionSlice(
  context: SliceContext,
  writes: DocumentWriteInternals,
): SessionPart {
  const { get, set } = context;
  let saveTimer: unknown = null;
  let jumpNonce = 0;

  async function writeSession(db: VeltoDB, state: Omit<SessionState, "id" | "kind" | "deviceId">) {
    if (storeDatabase() !== db) return;
    try {
      const record: SessionState = {
        id: SESSION_STATE_ID,
        kind: SESSION_STATE_KIND,
        ...state,
        deviceId: await getDeviceId(db),
      };
      await db.transaction("rw", db.kv, db.syncOpsV2, async () => {
        const stored = (await db.kv.get(LOCAL_SESSION_KEY))?.value;
        if (!mayReplaceLocalSession(stored, record)) return;
        await db.kv.put({ key: LOCAL_SESSION_KEY, value: record });
        const op = makeOp(
          SESSION_COLLECTION,
          SESSION_STATE_ID,
          SESSION_STATE_ID,
          record,
          record.updatedAt,
        );
        await enqueueSyncOps([op], db.syncOpsV2);
      });
    } catch (err) {
      set({ persistenceError: errorMessage(err) });
    }
  }

  /** Saves the record 1.5 s after the last call; only the last state within that time is kept. */
  function saveSessionState(snapshot: SessionSnapshot): void {
    const clock = storeService("clock");
    if (saveTimer !== null) clock.clearTimeout(saveTimer);
    const state = {
      ...snapshot,
      openWorkspaceIds: [...snapshot.openWorkspaceIds],
      ...(snapshot.dockLayouts ? { dockLayouts: { ...snapshot.dockLayouts } } : {}),
      updatedAt: Date.now(),
    };
    const db = storeDatabase();
    saveTimer = clock.setTimeout(() => {
      saveTimer = null;
      void writeSession(db, state);
    }, SESSION_SAVE_DELAY_MS);
  }

  const actions: SessionPart = {
    publishSession() {
      if (isGuestMode()) return;
      const { documents, openTabIds, activeTabId } = get();
      const snapshot = sessionSnapshot(modelDocuments(documents), openTabIds, activeTabId);
      actions.markLocalNavigation();
      saveSessionState(snapshot);
    },

    markLocalNavigation() {
      set({ userHasNavigatedLocally: true, localLastInteractionAt: Date.now() });
    },

    setPendingRemoteHandoff(record) {
      set({ pendingRemoteHandoff: record });
    },

    dismissPendingRemoteHandoff() {
      if (get().pendingRemoteHandoff !== null) set({ pendingRemoteHandoff: null });
    },

    async receiveRemoteSession(record) {
      if (!isValidSessionState(record)) return false;
      const db = storeDatabase();
      return db.transaction("rw", db.kv, async () => {
        const stored = (await db.kv.get(REMOTE_SESSION_KEY))?.value;
        if (!shouldStoreRemoteSession(record, stored)) return false;
        await db.kv.put({ key: REMOTE_SESSION_KEY, value: record });
        return true;
      });
    },

    async receiveRemoteSessionDelete(timestamp) {
      const db = storeDatabase();
      await db.transaction("rw", db.kv, async () => {
        const stored = (await db.kv.get(REMOTE_SESSION_KEY))?.value;
        if (shouldDeleteRemoteSession(stored, timestamp)) await db.kv.delete(REMOTE_SESSION_KEY);
      });
    },

    async checkRemoteSession() {
      const db = storeDatabase();
      const [remote, local, handled] = await db.transaction("r", db.kv, () =>
        Promise.all(
          [REMOTE_SESSION_KEY, LOCAL_SESSION_KEY, HANDLED_SESSION_KEY].map(
            async (key) => (await db.kv.get(key))?.value,
          ),
        ),
      );
      const deviceId = await getDeviceId(db);
      const state = get();
      const step = checkRemoteSessionStep({
        remote,
        local,
        handled,
        deviceId,
        libraryReady: state.libraryReady,
        localLastInteractionAt: state.localLastInteractionAt,
        userHasNavigatedLocally: state.userHasNavigatedLocally,
        isLiveWorkspace: (id) => liveWorkspaceRoot(get().documents, id) !== undefined,
      });
      if (step.action === "none") return;
      if (step.action === "notify") actions.setPendingRemoteHandoff(step.remote);
      else if (step.action === "apply") await actions.applySessionState(step.remote);
      if (storeDatabase() === db)
        await db.kv.put({ key: HANDLED_SESSION_KEY, value: step.handledKey });
    },

    async applySessionState(record) {
      const state = get();
      const plan = planSessionApply(record, modelDocuments(state.documents), state.recentIds);
      if (!plan) return;
      const { updateDocument, patchReadingState, waitForWorkspaceWrites } = writes.actions;
      for (const { workspaceId, config } of plan.configWrites) {
        void updateDocument(workspaceId, { workspace: config }, false).catch(() => {});
      }
      const shown = plan.activeDoc;
      if (shown && shown.page !== null) {
        const doc = shown.doc;
        patchReadingState(doc.id, { page: shown.page }, false);
        actions.setActivePdf(doc.title ?? doc.id, doc.id, Number(doc.pageCount ?? 0));
        actions.setPdfCurrentPage(shown.page);
        actions.requestPdfJump(shown.page, undefined, doc.id);
      }
      get().setOpenTabs({
        openTabIds: plan.openTabIds,
        activeTabId: plan.activeTabId,
        recentIds: plan.recentIds,
      });
      await waitForWorkspaceWrites();
    },

    setActivePdf(name, docId, pageCount = 0) {
      const state = get();
      const sameDoc = state.activePdfDocId === docId;
      const jump = state.pdfJumpRequest;
      const jumpDoc = jump?.docId ?? state.activePdfDocId;
      set({
        activePdfName: name,
        activePdfDocId: docId,
        pdfPageCount: wholePages(pageCount),
        pdfCurrentPage: 1,
        scratchpadPinnedPageId: sameDoc ? state.scratchpadPinnedPageId : null,
        pdfJumpRequest: jump && jumpDoc === docId ? jump : null,
      });
    },

    setPdfCurrentPage(page) {
      if (typeof page !== "number" || !Number.isFinite(page)) return;
      const count = get().pdfPageCount;
      let next = Math.max(1, Math.trunc(page));
      if (count > 0) next = Math.min(count, next);
      if (next !== get().pdfCurrentPage) set({ pdfCurrentPage: next });
    },

    requestPdfJump(page, bbox, docId, paneId) {
      if (typeof page !== "number" || !Number.isFinite(page)) return;
      const state = get();
      const forActive = docId === undefined || docId === state.activePdfDocId;
      let target: number;
      if (forActive) {
        target = Math.max(1, Math.trunc(page));
        if (state.pdfPageCount > 0) target = Math.min(state.pdfPageCount, target);
      } else {
        target = Math.max(1, Math.round(page));
      }
      jumpNonce += 1;
      set({
        pdfJumpRequest: {
          page: target,
          nonce: jumpNonce,
          ...(bbox !== undefined ? { bbox } : {}),
          ...(docId !== undefined ? { docId } : {}),
          ...(paneId !== undefined ? { paneId } : {}),
        },
      });
    },
  };
  return actions;
}
