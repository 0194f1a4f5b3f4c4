/*
 * Builds the script that gives a page its host object, by filling two markers in a fixed template.
 * In the page, invoke turns a command into a POST and the reply into bytes, parsed JSON, null for
 * an empty body, or a rejection; listen and __emit share one map of handlers by event and id. A
 * second run in the same window returns early, because the property cannot be defined again.
 */
#include "desktop/bridge_script.h"

#include "config/app_config.h"

namespace velto::desktop {

std::string bridge_script() {
  // Commands travel as fetch POSTs to the IPC scheme, one command per path;
  // the body is the JSON argument record sent as text/plain so no CORS
  // preflight is needed. Failures reject with the host's message string.
  std::string script = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "@GLOBAL@")) return;
  const ipcBase = "@IPC@/";
  const listeners = new Map();
  let nextId = 1;
  async function invoke(command, args) {
    const response = await fetch(ipcBase + encodeURIComponent(String(command)), {
      method: "POST",
      body: JSON.stringify(args === undefined ? {} : args),
      cache: "no-store",
    });
    if (!response.ok) throw await response.text();
    const type = response.headers.get("content-type") || "";
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    const text = await response.text();
    return text === "" ? null : JSON.parse(text);
  }
  function listen(event, handler) {
    const id = nextId++;
    let forEvent = listeners.get(event);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(event, forEvent);
    }
    forEvent.set(id, handler);
    return () => {
      const current = listeners.get(event);
      if (current) current.delete(id);
    };
  }
  function emit(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of Array.from(forEvent.values())) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error("velto event handler failed", event, error);
      }
    }
  }
  Object.defineProperty(window, "@GLOBAL@", {
    value: Object.freeze({ invoke, listen, __emit: emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  auto replace_all = [&script](const std::string& marker, const std::string& value) {
    // The search resumes after the inserted text, so a value holding its own marker could not make
    // this loop forever.
    for (std::size_t at = script.find(marker); at != std::string::npos; at = script.find(marker, at + value.size())) {
      script.replace(at, marker.size(), value);
    }
  };
  replace_all("@GLOBAL@", kBridgeGlobal);
  // The template adds the slash after this marker, so command `a b` is posted to the origin
  // followed by `/a%20b`.
  replace_all("@IPC@", std::string(config::kIpcOrigin));
  return script;
}

}  // namespace velto::desktop
