#pragma once

#include <functional>
#include <vector>

#include "image/imbitmap.h"
#include "viewer/imcanvas.h"
#include "viewer/imview_types.h"

// The generic custom-painted control under the viewer: border, background colour,
// resolution, listeners, the update lock, and the window it paints on. The window itself is
// a platform facility; a widget (see gtk/) derives from the viewer and overrides the hooks in
// the "platform" section. Without a widget the control behaves as one that has no parent
// window: it computes with a 50 by 50 client area and paints nothing.
class TImView {
 public:
  // (listener, view, event): event 0 = the image buffer was replaced, 1 = the view is going away.
  using TListenerCallback = std::function<void(void* listener, TImView* view, int event)>;

  TImView();
  virtual ~TImView();
  TImView(const TImView&) = delete;
  TImView& operator=(const TImView&) = delete;

  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  bool Ctl3D() const { return ctl3D_; }
  void SetCtl3D(bool value);

  void RegisterListener(void* listener, TListenerCallback callback);
  void UnregisterListener(void* listener);
  virtual void NotifyListeners(int event);

  std::function<void(TImView*)> OnMouseEnter;
  std::function<void(TImView*)> OnMouseLeave;

  TColor Background() const { return background_; }
  virtual void SetBackground(TColor value) { background_ = value; }

  int DpiX() const { return dpiX_; }
  int DpiY() const { return dpiY_; }
  virtual void SetDpiX(int value);
  virtual void SetDpiY(int value);
  virtual void SetDPI(int x, int y);

  virtual TPlatformBitmap* GetPlatformBitmap() { return nullptr; }
  virtual TImBitmap* GetImBitmap() { return nullptr; }
  virtual TImBitmap* GetAlphaChannel();
  virtual bool HasAlphaChannel();
  // With `merge` the image is first blended over Background through its alpha plane.
  virtual void RemoveAlphaChannel(bool merge);

  virtual void BeginUpdate() { ++updateLock_; }
  virtual void EndUpdate();
  virtual void EndUpdateNoRefresh();
  int UpdateLock() const { return updateLock_; }

  virtual void ImageChanged() {}

  // --- the control in its window
  // Outer size, border included.
  int ControlWidth() const { return controlWidth_; }
  int ControlHeight() const { return controlHeight_; }
  virtual void SetControlSize(int width, int height);
  // Whether the control sits in a window (only then does it paint and show scroll bars).
  bool HasParent() const { return hasParent_; }
  virtual void SetHasParent(bool value);
  // Width of the frame on each side: a sunken edge with 3-D look, a line without, or none.
  int EdgeWidth() const;
  // The pixels of the client area as the window shows them.
  TImCanvas& Canvas() { return canvas_; }

 protected:
  // --- platform hooks (a widget overrides them)
  // The window must be painted again (the platform calls Paint later).
  virtual void InvalidateWindow() {}
  // Something was drawn onto Canvas(); the window should show it.
  virtual void CanvasChanged() {}
  virtual void BorderChanged() {}
  virtual void BoundsChanged() {}

  int updateLock_ = 0;
  TImCanvas canvas_;

 private:
  struct TListener {
    void* listener;
    TListenerCallback callback;
  };
  TBorderStyle borderStyle_ = bsSingle;
  bool ctl3D_ = true;
  std::vector<TListener> listeners_;
  TColor background_ = clBtnFace;
  int dpiX_ = 300;
  int dpiY_ = 300;
  int controlWidth_ = 105;
  int controlHeight_ = 105;
  bool hasParent_ = false;
};
