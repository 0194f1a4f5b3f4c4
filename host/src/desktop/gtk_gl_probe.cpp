/*
 * Makes a throwaway GL context on a hidden window, reads the renderer name from it and tears both
 * down; a failed step leaves the result empty.
 */
#include "desktop/gtk_gl_probe.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include "desktop/gobject_ptr.h"

namespace velto::desktop {

std::optional<std::string> probe_gl_renderer() {
  // Realised, never shown: an X window to make the context on.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_realize(window);
  std::optional<std::string> renderer;
  GErrorPtr error;
  auto context =
      GObjectPtr<GdkGLContext>::adopt(gdk_window_create_gl_context(gtk_widget_get_window(window), error.out()));
  if (context && gdk_gl_context_realize(context.get(), error.out())) {
    gdk_gl_context_make_current(context.get());
    // glGetString needs a current context, and its string is copied before that context goes.
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER)); name != nullptr) {
      renderer = std::string(name);
    }
    gdk_gl_context_clear_current();
  }
  // The context goes before the window it was made on.
  context.reset();
  gtk_widget_destroy(window);
  return renderer;
}

}  // namespace velto::desktop
