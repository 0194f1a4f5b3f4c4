// Probe seam: what the main window's page has seen of the input a test sends
// it from outside, and the signs its scripts give, as files beside the
// probe's result, so a test never sends a step before the page took the last.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace velto::probe {

// Installs a watcher in every page the main window's view loads (and in the
// one it shows now). It writes <out_path>.input after each trusted pointer,
// key and wheel event and after each frame painted since
// ({"seq", "painted", "downs", "ups", "moves", "x", "y", "keyDowns",
// "keyUps", "wheels"}), and gives pages `window.__veltoProbe.mark(name,
// data?)`, which writes <out_path>.<name> as `probe_mark` does, on any page.
// While a file chooser is open, <out_path>.chooser says where it is and what
// was typed into its focused entry ({"open", "xid" (0 until mapped),
// "focused" (it has the keyboard), "keys" (presses GTK handed it), "folder",
// "focus", "typed"}).
void watch_input(const std::string& out_path);

// The same watcher in another application window's view (a pop-out): its
// input goes to <out_path>.<label>.input and the X window's id to
// <out_path>.<label>.window; its marks, like every page's, to <out_path>.<name>.
void watch_window_input(WebKitWebView* view, const std::string& out_path, const std::string& label);

}  // namespace velto::probe
