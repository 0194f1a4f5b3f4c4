// Shows that test pages can import app modules and report to the runner.
import { newId } from "../../../core/ids";
import { report } from "./report";

void report(() => ({ id: newId(), secure: window.isSecureContext }));
