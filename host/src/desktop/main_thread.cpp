/*
 * Hands closures to GLib's default main loop, each moved to the heap, run once and freed by
 * destroy_task.
 */
#include "desktop/main_thread.h"

#include <glib.h>

namespace velto::desktop {
namespace {

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void run_on_main(std::function<void()> task) {
  // If this thread already owns the context, the task runs and is freed before this returns, so
  // callers must expect re-entry.
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_task,
                             new std::function<void()>(std::move(task)), destroy_task);
}

void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), destroy_task);
}

}  // namespace velto::desktop
