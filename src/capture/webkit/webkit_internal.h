#pragma once

// What the parts of the WebKit browser control share and nobody else sees: an engine request
// on its way, the still picture that covers the view, and the document proxies' way in.

#include <chrono>
#include <memory>
#include <string>

#include "capture/webkit/webkit_browser.h"

// The script world of the capture: it shares the page's document but not its script
// globals, so the page cannot see the table of elements handed out to the capture code or
// replace what the scripts call.
constexpr const char* kCaptureWorld = "vistrel-capture";

// The message channel the lazy pass tells how far it is through (load_lazy.js). It exists in
// the capture's world only, so the page can neither see it nor post to it; the engine gives a
// world its channels as the page is made, so every page has it, and the browser listens only
// while a capture waits for the pass.
constexpr const char* kImagesChannel = "vistrelImages";

// An asynchronous engine request on its way: the answer, or nothing yet. Shared between the
// waiting call and the callback, so that a request given up on can still answer later.
struct TWebKitBrowser::TPending {
  bool done = false;
  GAsyncResult* result = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  std::chrono::milliseconds timeout{0};
  ~TPending() {
    if (result) g_object_unref(result);
    g_object_unref(cancellable);
  }
  static void Done(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<std::shared_ptr<TPending>*>(data);
    (*self)->result = G_ASYNC_RESULT(g_object_ref(result));
    (*self)->done = true;
    delete self;
  }
  gpointer Hold(const std::shared_ptr<TPending>& self) {
    return new std::shared_ptr<TPending>(self);
  }
};

// The still picture over the view. While it is up, the view is made fully transparent, so
// the toolkit does not composite a page that moves underneath; the engine still takes it for
// visible and goes on painting for the capture. The browser hands this object out shared and
// closes it when it goes: a capture that was waiting then resumes painting on a closed
// window, which does nothing, instead of on widgets that are gone.
class TWebKitBrowser::TWindow : public TBrowserWindow {
 public:
  explicit TWindow(WebKitWebView* view) : view_(view) {
    overlay_ = gtk_overlay_new();
    g_object_ref_sink(overlay_);
    gtk_overlay_set_child(GTK_OVERLAY(overlay_), GTK_WIDGET(view_));
    picture_ = gtk_picture_new();
    gtk_picture_set_can_shrink(GTK_PICTURE(picture_), TRUE);
    gtk_widget_set_can_target(picture_, FALSE);
    gtk_widget_set_visible(picture_, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), picture_);
  }
  ~TWindow() override { Close(); }

  void SuspendPainting() noexcept override {
    if (!overlay_ || suspended_++ > 0) return;
    // What the toolkit shows of the view now, held as it is.
    GdkPaintable* live = gtk_widget_paintable_new(GTK_WIDGET(view_));
    GdkPaintable* still = gdk_paintable_get_current_image(live);
    g_object_unref(live);
    gtk_picture_set_paintable(GTK_PICTURE(picture_), still);
    g_object_unref(still);
    gtk_widget_set_visible(picture_, TRUE);
    gtk_widget_set_opacity(GTK_WIDGET(view_), 0.0);
  }

  void ResumePainting() noexcept override {
    if (!overlay_ || suspended_ == 0 || --suspended_ > 0) return;
    Uncover();
  }

  bool Closed() const noexcept override { return !overlay_; }

  // While painting is suspended the toolkit does not draw the transparent view, and the
  // engine, which paces the page's frames by the toolkit's, runs none: no scroll events, no
  // viewport observers. Letting the page run its frames draws the view again, still under
  // the picture.
  void LetPageRun(bool run) {
    if (overlay_ && suspended_ > 0) gtk_widget_set_opacity(GTK_WIDGET(view_), run ? 1.0 : 0.0);
  }

  // Lets go of the widgets, uncovered, when the browser goes; the object may live on.
  void Close() {
    if (!overlay_) return;
    if (suspended_ > 0) Uncover();
    suspended_ = 0;
    g_object_unref(overlay_);
    overlay_ = picture_ = nullptr;
    view_ = nullptr;
  }

  GtkWidget* Overlay() const { return overlay_; }
  bool Suspended() const { return suspended_ > 0; }

 private:
  void Uncover() {
    gtk_widget_set_opacity(GTK_WIDGET(view_), 1.0);
    gtk_widget_set_visible(picture_, FALSE);
    gtk_picture_set_paintable(GTK_PICTURE(picture_), nullptr);
  }

  WebKitWebView* view_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  GtkWidget* picture_ = nullptr;
  int suspended_ = 0;
};

// The document proxy of the page `browser` shows, valid while `alive` lasts and the page is
// the same.
TDomPtr MakeWebKitDocument(TWebKitBrowser& browser, std::weak_ptr<bool> alive);

// A time bound as the messages give it: "10 seconds", "1.5 seconds".
std::string BoundText(std::chrono::milliseconds timeout);
