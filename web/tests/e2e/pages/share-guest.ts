// The share client's calls in a real browser; share-client.spec.mjs serves this
// page from the stand-in's own origin and reads what reached the stand-in.
import {
  getShareBootstrap,
  getShareInfo,
  getShareSkeleton,
  listShareLink,
  unlockShare,
} from "../../../collab/model/shareClient";
import { expose, report } from "./report";

const outcome = (promise: Promise<unknown>) =>
  promise.then(
    () => "ok",
    (error: unknown) => (error instanceof Error ? `${error.name} ${error.message}` : String(error)),
  );

async function guestCalls(serverUrl: string, token: string, password: string) {
  const info = await getShareInfo(serverUrl, token, { prepareBundle: true });
  const session = await unlockShare(serverUrl, token, password);
  const bootstrap = await getShareBootstrap(serverUrl, token, session);
  const skeleton = await outcome(getShareSkeleton(serverUrl, token, { sessionToken: session }));
  return { title: info.title, cursor: bootstrap.cursor, skeleton };
}

async function ownerCall(serverUrl: string, authToken: string, workspaceId: string) {
  return (await listShareLink({ serverUrl, authToken }, workspaceId))?.id ?? null;
}

expose({ guestCalls, ownerCall });
void report(() => ({ ready: true }));
