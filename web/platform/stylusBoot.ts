// Imported first by the page entry: the stylus forwarding has to listen
// before any other module's window listeners do.
import { findHostBridge } from "./hostBridge";
import { StylusForwarding } from "./stylusForwarding";

const host = findHostBridge();
if (host) new StylusForwarding().install(window, host);
