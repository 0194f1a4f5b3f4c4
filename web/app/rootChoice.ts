// Which root view a page shows: a shared room, a pop-out window, or the main shell.
import { parseRoute } from "../platform/routes";
import { parsePopoutAddress, type PopoutAddress } from "../windows/model/popoutAddress";

export type RootChoice =
  | { readonly kind: "share"; readonly token: string }
  | { readonly kind: "popout"; readonly params: PopoutAddress }
  | { readonly kind: "main"; readonly pathname: string };

export function chooseRoot(pathname: string, search: string): RootChoice {
  const route = parseRoute(pathname);
  if (route.kind === "share") return { kind: "share", token: route.token };
  const params = parsePopoutAddress(search);
  if (params) return { kind: "popout", params };
  return { kind: "main", pathname };
}
