/*
 * Searches GTK widget trees depth first for a web view, and puts text files in place by rename.
 */
#include "probe_support.h"

#include <cstdio>
#include <fstream>

#include "desktop/gobject_ptr.h"

namespace velto::probe {
namespace {

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  // GTK hands over the list but not the widgets in it, so the list is adopted and freed here.
  auto children = desktop::GListPtr::adopt(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* item = children.get(); item != nullptr && found == nullptr; item = item->next) {
    found = find_view(GTK_WIDGET(item->data));
  }
  return found;
}

}  // namespace

WebKitWebView* main_view(GtkWindow** gtk_window) {
  WebKitWebView* view = nullptr;
  auto toplevels = desktop::GListPtr::adopt(gtk_window_list_toplevels());
  for (GList* item = toplevels.get(); item != nullptr && view == nullptr; item = item->next) {
    view = find_view(GTK_WIDGET(item->data));
    if (view != nullptr) *gtk_window = GTK_WINDOW(item->data);
  }
  return view;
}

void write_whole(const std::string& path, const std::string& text) {
  {
    // The block ends the stream's life, which flushes it, before the rename below; otherwise the
    // final name could appear while text is still buffered.
    std::ofstream out(path + ".part", std::ios::trunc);
    out << text;
  }
  std::rename((path + ".part").c_str(), path.c_str());
}

}  // namespace velto::probe
