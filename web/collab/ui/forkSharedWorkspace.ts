// Saving a copy of a shared workspace into the guest's own library: only
// with an account of the link's own server, so a link from elsewhere never
// receives the guest's credentials.
import { createSyncClient } from "../../sync/model/client";
import { isCloudQuotaError, SyncHttpError } from "../../sync/model/errors";
import { isSameHttpOrigin } from "../../sync/model/http";
import { sessionGuard } from "../../sync/model/sessionGuard";
import {
  accountPlanFor,
  forkDone,
  FORK_FAILED,
  FORK_NEEDS_ACCOUNT,
  FORK_QUOTA,
  OTHER_SERVER_FORK,
  type AccountSettingsLike,
} from "../model/guestLanding";
import { guestAccountSettings } from "./guestAccount";

export interface ForkRequest {
  readonly serverUrl: string;
  readonly token: string;
  readonly sessionToken: string | null;
  readonly workspaceId: string;
  readonly title: string;
}

export interface ForkOutcome {
  readonly message: string;
  /** The new workspace, when the copy was made. */
  readonly workspaceId?: string;
}

const pageOrigin = () => globalThis.location?.origin ?? "";

export async function forkSharedWorkspace(
  request: ForkRequest,
  settings?: AccountSettingsLike | null,
): Promise<ForkOutcome> {
  const account = settings === undefined ? await guestAccountSettings() : settings;
  const plan = accountPlanFor(request.serverUrl, account, pageOrigin(), isSameHttpOrigin);
  if (plan.kind === "other-server") return { message: OTHER_SERVER_FORK };
  if (plan.kind === "no-account") return { message: FORK_NEEDS_ACCOUNT };
  const credentials = {
    authToken: plan.authToken,
    ...(plan.accountId ? { accountId: plan.accountId } : {}),
  };
  try {
    const client = createSyncClient({
      serverUrl: request.serverUrl,
      trustedServerUrl: plan.accountServer,
      ...credentials,
    });
    const reply = await client.forkWorkspace(request.workspaceId, {
      share_token: request.token,
      ...(request.sessionToken ? { share_session: request.sessionToken } : {}),
      title: `${request.title} 副本`,
    });
    const title = typeof reply?.title === "string" && reply.title ? reply.title : request.title;
    const workspaceId = typeof reply?.workspace_id === "string" ? reply.workspace_id : "";
    if (!workspaceId) return { message: FORK_FAILED };
    return { message: forkDone(title), workspaceId };
  } catch (error) {
    if (isCloudQuotaError(error)) return { message: FORK_QUOTA };
    if (error instanceof SyncHttpError && (error.status === 401 || error.status === 403))
      sessionGuard().reportSyncAuthError(error, credentials);
    return { message: error instanceof Error && error.message ? error.message : FORK_FAILED };
  }
}
