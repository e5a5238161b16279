#include "capture/webkit/toolkit_renderer.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <cstring>

namespace {

// Whether the display's OpenGL is rasterised on the processor (Mesa's llvmpipe and softpipe,
// other vendors' "software" renderers). No OpenGL at all is not asked about: the toolkit then
// uses its software renderer by itself.
bool SoftwareOpenGl() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  bool software = false;
  if (context != nullptr && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    software = name != nullptr && (std::strstr(name, "llvmpipe") != nullptr ||
                                   std::strstr(name, "softpipe") != nullptr ||
                                   strcasestr(name, "software") != nullptr);
    gdk_gl_context_clear_current();
  }
  if (error != nullptr) g_error_free(error);
  if (context != nullptr) g_object_unref(context);
  return software;
}

}  // namespace

void ChooseToolkitRenderer(bool windowSeen) {
  if (g_getenv("GSK_RENDERER") != nullptr) return;
  if (!windowSeen || SoftwareOpenGl()) g_setenv("GSK_RENDERER", "cairo", TRUE);
}
