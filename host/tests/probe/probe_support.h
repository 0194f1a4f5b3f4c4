// What the probe's seams share: the main window's web view and files written
// whole for the waiting test.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace velto::probe {

// The web view of the first toplevel window that holds one (and that window),
// or nullptr.
WebKitWebView* main_view(GtkWindow** gtk_window);

// Written to a side file, then renamed, so a waiting test never reads half of it.
void write_whole(const std::string& path, const std::string& text);

}  // namespace velto::probe
