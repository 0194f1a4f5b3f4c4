import { AppShell } from "./AppShell";
import { PopoutWindowView } from "../windows/ui/PopoutWindowView";
import { PopoutRoot } from "./PopoutRoot";
import { chooseRoot } from "./rootChoice";
import { SessionGate } from "./SessionGate";
import { SharedRoomRoot } from "./SharedRoomRoot";

export interface AppRootProps {
  readonly pathname?: string;
  readonly search?: string;
}

/** Shows a shared room, a pop-out window or the main shell for the page's address. */
export function AppRoot({
  pathname = window.location.pathname,
  search = window.location.search,
}: AppRootProps) {
  const root = chooseRoot(pathname, search);
  switch (root.kind) {
    case "share":
      return <SharedRoomRoot token={root.token} />;
    case "popout":
      return (
        <SessionGate pathname={pathname}>
          <PopoutRoot>
            {(startWindowServices) => (
              <PopoutWindowView params={root.params} startWindowServices={startWindowServices} />
            )}
          </PopoutRoot>
        </SessionGate>
      );
    case "main":
      return (
        <SessionGate pathname={pathname}>
          <AppShell initialPathname={root.pathname} />
        </SessionGate>
      );
    default: {
      const never: never = root;
      return never;
    }
  }
}
