// Writes a verified sign-in into the settings: the account then owns what the
// user makes, and the token is only ever read back through readAuthToken.
import { withAuthToken } from "../../store/appSettings";
import { useVelStore } from "../../store/useVelStore";
import { persistedProfile } from "../model/profile";
import type { VerifiedAccount } from "../model/signIn";

export function storeSignIn(account: VerifiedAccount): void {
  const state = useVelStore.getState();
  state.applySettingsPatch({
    workspaceSettings: {
      ...withAuthToken(state.workspaceSettings, account.authToken),
      syncEnabled: true,
      serverUrl: account.serverUrl,
      accountId: account.accountId,
      accountProfile: account.profile ? persistedProfile(account.profile) : {},
    },
  });
}
