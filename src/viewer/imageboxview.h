#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/imbitmap.h"
#include "imageio/imageboxio.h"
#include "platform/platform_bitmap.h"
#include "viewer/iminput_types.h"
#include "viewer/immask.h"
#include "viewer/imview.h"

class TImageBoxProc;

// Per scroll bar: steps of the line and page messages (-1 = default) and live thumb tracking.
struct TImScrollBarParams {
  int32_t LineStep = -1;
  int32_t PageStep = -1;
  bool LiveTracking = true;
};

// What the mouse wheel does: 0 none, 1 scroll, 2 zoom; steps absolute (0) or percent (1).
struct TImMouseWheelParams {
  bool WheelReverse = false;
  uint8_t WheelAction = 2;
  uint8_t WheelStepKind = 1;
  int32_t WheelStep = 8;
  bool WheelZoomAtCursor = false;
};

// The preview: shows its image buffer zoomed and scrolled in the client area, through a back
// buffer of client size, and keeps a selection over the image (outline polygon + mask).
// Everything here is plain C++; the window, scroll bars, timer and cursors are reached through
// the platform hooks of TImView and the ones below, which a widget overrides.
class TImageBoxView : public TImView, public TImageBoxIOHost {
 public:
  TImageBoxView();
  ~TImageBoxView() override;

  // --- image
  TImBitmap* ImBitmap() { return image_.get(); }
  TImBitmap* GetImBitmap() override { return image_.get(); }
  TPlatformBitmap* GetPlatformBitmap() override;
  void Assign(TPlatformBitmap* bitmap);
  // Shows `bitmap`, taking its pixels over rather than copying them.
  void Assign(std::unique_ptr<TPlatformBitmap> bitmap);
  void Assign(TImageBoxView* other);
  void Assign(std::nullptr_t);
  void ClearImage();
  void ImageChanged() override;
  void EndUpdate() override;
  // True when the image is narrower than 2 and lower than 2 pixels.
  virtual bool IsEmpty();
  // While set (the form is being built), a bounds change resizes the image to the control and
  // fills it with Background.
  void SetLoading(bool value) { loading_ = value; }

  // --- zoom and layout
  double Zoom() const { return zoom_; }
  void SetZoom(double value);
  double FitZoom();
  void ZoomToFit();
  void GetMaxScroll(int& maxX, int& maxY);
  void Update();
  int ScrollX() const { return scrollX_; }
  int ScrollY() const { return scrollY_; }
  int ZoomedWidth() const { return zoomedWidth_; }
  int ZoomedHeight() const { return zoomedHeight_; }
  int VisibleWidth() const { return visibleWidth_; }
  int VisibleHeight() const { return visibleHeight_; }
  int ImageLeft() const { return imageLeft_; }
  int ImageTop() const { return imageTop_; }
  // x, y, width, height of the image part being rendered.
  TImRect SourceRect() const {
    return {sourceX_, sourceY_, sourceX_ + sourceWidth_, sourceY_ + sourceHeight_};
  }
  int TargetWidth() const { return targetWidth_; }
  int TargetHeight() const { return targetHeight_; }
  virtual int ViewWidth();
  virtual int ViewHeight();

  // --- coordinate mapping
  int ClientToBitmapX(int x);
  int ClientToBitmapY(int y);
  int BitmapToClientX(int x);
  int BitmapToClientY(int y);

  // --- properties
  bool Center() const { return center_; }
  void SetCenter(bool value);
  TResampleFilter ZoomFilter() const { return zoomFilter_; }
  void SetZoomFilter(TResampleFilter value);
  bool DelayZoomFilter() const { return delayZoomFilter_; }
  void SetDelayZoomFilter(bool value) { delayZoomFilter_ = value; }
  int DelayCountdown() const { return delayCountdown_; }
  int OutlinePause() const { return outlinePause_; }
  TScrollStyle ScrollBars() const { return scrollBars_; }
  virtual void SetScrollBars(TScrollStyle value);
  bool FlatScrollBars() const { return flatScrollBars_; }
  void SetFlatScrollBars(bool value);
  TImBackgroundStyle BackgroundStyle() const { return backgroundStyle_; }
  void SetBackgroundStyle(TImBackgroundStyle value);
  void SetBackground(TColor value) override;
  TColor GradientEndColor() const { return gradientEndColor_; }
  void SetGradientEndColor(TColor value);
  bool EnableAlphaChannel() const { return enableAlphaChannel_; }
  void SetEnableAlphaChannel(bool value);
  bool AutoFit() const { return autoFit_; }
  void SetAutoFit(bool value);
  bool AutoStretch() const { return autoStretch_; }
  void SetAutoStretch(bool value);
  bool AutoShrink() const { return autoShrink_; }
  void SetAutoShrink(bool value);
  TImMouseInteract MouseInteract() const { return mouseInteract_; }
  virtual void SetMouseInteract(TImMouseInteract value) { mouseInteract_ = value; }
  int Cursor() const { return cursor_; }
  void SetCursor(int value);
  TImScrollBarParams& HorizScrollBarParams() { return hScrollParams_; }
  TImScrollBarParams& VertScrollBarParams() { return vScrollParams_; }
  TImMouseWheelParams& MouseWheelParams() { return wheelParams_; }
  bool HorizScrollBarShown() const { return hBarShown_; }
  bool VertScrollBarShown() const { return vBarShown_; }

  // --- painting
  // The paint pass over the whole client area.
  void Paint();
  // The back buffer (24 bits, client size) as last rendered.
  TPlatformBitmap& BackBuffer() { return backBuffer_; }
  // One tick of the 210 ms timer.
  void TimerTick();
  bool TimerActive() const { return timerActive_; }
  void DrawSelectionOverlay();

  // --- selection
  TImSelectionBase SelectionBase = imsbClientArea;
  virtual void SelectRect(int x1, int y1, int x2, int y2, TImSelectMode mode);
  bool HasSelection() const { return hasSelection_; }
  int SelectionLeft() const;
  int SelectionTop() const;
  int SelectionRight() const;
  int SelectionBottom() const;
  void ClearSelection();
  virtual void RasterizeSelection();
  virtual void AddSelectionPoint(int x, int y);
  TImMask& SelectionMask() { return mask_; }
  TImSelectionPolygon& SelectionPolygon() { return polygon_; }
  TImSelectionOptions SelectionOptions() const { return selectionOptions_; }
  void SetSelectionOptions(TImSelectionOptions value);
  double SelectionAspect = -1.0;
  int SelectionBoxWidth = 100;
  int SelectionBoxHeight = 100;
  bool SquareSelection = false;
  bool MultiSelect = true;

  // --- components (created on first use, owned by the viewer)
  TImageBoxProc* ImageProc();
  TImageBoxIO* ImageIO();
  // Passed on to ImageIO and ImageProc, now and when they are created.
  TImProgressEvent OnProgress() const { return onProgress_; }
  virtual void SetOnProgress(TImProgressEvent handler);

  // --- what the input/output component reads
  TImBitmap* IOBitmap() override { return image_.get(); }
  int IODpiX() override { return DpiX(); }
  int IODpiY() override { return DpiY(); }
  void SetIODpiX(int dpi) override { SetDpiX(dpi); }
  void SetIODpiY(int dpi) override { SetDpiY(dpi); }

  // --- events
  std::function<void(TImageBoxView*, int)> OnViewChange;  // 0 scroll position, 1 zoom
  std::function<void(TImageBoxView*)> OnImageChange;
  std::function<void(TImageBoxView*)> OnPaint;
  std::function<void(TImageBoxView*)> OnDrawBackBuffer;
  std::function<void(TImageBoxView*, TImCanvas&, const TImRect&)> OnDrawCanvas;
  std::function<void(TImageBoxView*, double&)> OnZoomIn;
  std::function<void(TImageBoxView*, double&)> OnZoomOut;
  std::function<void(TImageBoxView*, int key, bool& handled)> OnSpecialKey;
  std::function<void(TImageBoxView*)> OnSelectionChange;
  std::function<void(TImageBoxView*)> OnSelectionChanging;
  std::function<void(TImageBoxView*)> OnBeforeSelectionChange;
  std::function<void(TImageBoxView*)> OnMouseInSel;
  std::function<void(TImageBoxView*, int grip)> OnMouseInResizingGrip;

 protected:
  // --- platform hooks (a widget overrides them)
  virtual void ShowScrollBar(bool /*horizontal*/, bool /*show*/) {}
  // Range is always 0..65535; page and position in those units.
  virtual void SetScrollBarValues(bool /*horizontal*/, int /*page*/, int /*position*/) {}
  virtual int ScrollBarThickness(bool /*horizontal*/) const { return 17; }
  virtual void SetTimerActive(bool /*active*/) {}
  virtual void SetWindowCursor(int /*cursor*/) {}
  void BoundsChanged() override;
  void BorderChanged() override;

  // --- pieces of the layout and paint passes
  void RaiseViewChange(int change);
  void LayoutPass();
  void ComputeLayout();
  void ComputeVisibleRects();
  void BuildTables();
  int SnapX(int p) const;
  int SnapY(int p) const;
  virtual void RenderBackBuffer();
  void UpdateTimer();
  void EmptyPolygon();
  // The mouse's variant: square mode and keeping the rectangle inside the image.
  void AddShapedRectangle(int x1, int y1, int x2, int y2, bool shaped, bool square,
                          bool keepInside);
  void SelectRectEx(int x1, int y1, int x2, int y2, TImSelectMode mode, bool fromMouse, bool square,
                    bool keepInside);
  bool InteractionRunning() const {
    return rubberBand_ || grip_ != 0 || moving_ >= 0 || polygonSelecting_ || circleSelecting_;
  }
  void DrawGrips();
  void DrawPolygonOutline();
  void ResetInteraction();

  // --- image
  std::unique_ptr<TImBitmap> image_;
  int w_ = 0, h_ = 0;
  int prevW_ = -1, prevH_ = -1;
  bool loading_ = false;

  // --- view transform
  double zoom_ = 100.0, z_ = 1.0, iz_ = 1.0;
  int scrollX_ = 0, scrollY_ = 0;
  int zoomedWidth_ = 0, zoomedHeight_ = 0;
  int visibleWidth_ = 0, visibleHeight_ = 0;
  int imageLeft_ = 0, imageTop_ = 0;
  int sourceX_ = 0, sourceY_ = 0, sourceWidth_ = 0, sourceHeight_ = 0;
  int targetWidth_ = 0, targetHeight_ = 0;

  // --- mapping tables: zoomed position -> column (Z) and column -> first zoomed position (C)
  struct TAxisTables {
    std::vector<int> Z, C;
    int zc = 0;  // offset of the client-relative zoomed-to-column view
    int cc = 0;  // offset of the client-relative column-to-zoomed view
    int fastCount = 0;
  };
  TAxisTables tx_, ty_;
  bool tablesExist_ = false;
  double tablesZoom_ = -1.0;
  int tablesTW_ = -1, tablesTH_ = -1, tablesW_ = -1, tablesH_ = -1;

  // --- drawing
  TPlatformBitmap backBuffer_;
  std::vector<uint8_t*> backRows_;
  bool backBufferDirty_ = true;
  bool fullRepaint_ = true;
  int setupLock_ = 0;
  bool inLayout_ = false;
  int relayoutDepth_ = 0;
  int cachedCW_ = 0, cachedCH_ = 0;

  // --- zoom filter and timer
  TResampleFilter zoomFilter_ = rfNone;
  TResampleFilter savedZoomFilter_ = rfNone;
  bool delayZoomFilter_ = false;
  int delayCountdown_ = 0;
  int outlinePause_ = 0;
  bool timerActive_ = false;

  // --- scroll bars
  TScrollStyle scrollBars_ = ssBoth;
  bool flatScrollBars_ = false;
  bool hBarShown_ = false, vBarShown_ = false;
  double scaleX_ = 1.0, scaleY_ = 1.0;
  TImScrollBarParams hScrollParams_, vScrollParams_;
  TImMouseWheelParams wheelParams_;

  bool enableAlphaChannel_ = false;
  bool center_ = true;
  bool autoFit_ = false, autoStretch_ = false, autoShrink_ = false;
  TImBackgroundStyle backgroundStyle_ = imbsSolid;
  TColor gradientEndColor_ = 0xFF0000;
  int chessboardSize_ = 16;
  int chessboardBrushStyle_ = 0;

  // --- mouse (the handlers are built on these)
  TImMouseInteract mouseInteract_ = 0;
  int cursor_ = crImCross;
  int shownCursor_ = crImCross;
  int pressX_ = 0, pressY_ = 0, rawPressX_ = 0, rawPressY_ = 0;
  int prevMouseX_ = 0, prevMouseY_ = 0;
  int pressScrollX_ = 0, pressScrollY_ = 0;
  bool autoScrolling_ = false;

  // --- selection
  bool hasSelection_ = false;
  bool rubberBand_ = false;
  int grip_ = 0;     // 0 none, 1..8
  int moving_ = -1;  // -1 none, 0 moving
  bool rectMove_ = false;
  bool polygonSelecting_ = false;
  bool circleSelecting_ = false;
  TImMask mask_;
  int selectionIntensity_ = 1;
  TImRect gripStart_;
  int pointsAtPress_ = 0;
  TColor maskColor1_ = clBlack, maskColor2_ = clWhite;
  int maskPhase_ = 0;
  int gripSize_ = 5;
  TColor gripFill_ = clWhite, gripBorder_ = clBlack;
  bool edgeGrips_ = true;
  TImSelectionPolygon polygon_;
  TImSelectionOptions selectionOptions_ =
      SelectionOptionBit(imsoAnimated) | SelectionOptionBit(imsoSizeable) |
      SelectionOptionBit(imsoMoveable) | SelectionOptionBit(imsoCanScroll);

  std::unique_ptr<TImageBoxProc> imageProc_;
  std::unique_ptr<TImageBoxIO> imageIO_;
  TImProgressEvent onProgress_;

  // ---------------------------------------------------------------- scrolling and input
  // (imageboxview_mouse.cpp)
 public:
  // Scroll position in zoomed pixels, clamped to GetMaxScroll.
  void ScrollTo(int x, int y);
  void SetScrollX(int value) { ScrollTo(value, scrollY_); }
  void SetScrollY(int value) { ScrollTo(scrollX_, value); }
  // Zooms keeping the image point under (x, y) in place, or centring it with `center`.
  void ZoomAt(int x, int y, bool center, double zoom);
  // A scroll bar's request; `position` (0..65535) matters for scPosition and scTrack.
  void ScrollBarMessage(bool horizontal, TScrollCode code, int position = 0);

  // Pointer input in client coordinates. `shift` carries the buttons held as well, so a
  // release the window never delivered is noticed at the next event.
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  void MouseMove(TShiftState shift, int x, int y);
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  // The window lost the pointer in the middle of a press: the drag ends where the pointer
  // was last seen, and it never counts as a click.
  void MouseCaptureLost();
  // `delta` > 0 when the wheel turned away from the user (120 per notch). True when used.
  bool MouseWheel(TShiftState shift, int delta, int x, int y);
  // Whether the control takes `key` itself instead of leaving it to focus navigation.
  bool SpecialKey(int key, TShiftState shift);
  void KeyDown(int key, TShiftState shift);
  void KeyUp(int key, TShiftState shift);
  void FocusChanged() { InvalidateWindow(); }
  // One step of scrolling while a drag holds the pointer outside the image.
  void AutoScrollTick();
  bool AutoScrollActive() const { return autoScrollOn_; }
  static constexpr int kAutoScrollInterval = 40;  // ms between AutoScrollTick calls
  int ShownCursor() const { return shownCursor_; }
  // Highest zoom that clicks and the wheel go to for the current image.
  double MaxMouseZoom() const;

  std::function<void(TImageBoxView*, TMouseButton, TShiftState, int x, int y)> OnMouseDown;
  std::function<void(TImageBoxView*, TShiftState, int x, int y)> OnMouseMove;
  std::function<void(TImageBoxView*, TMouseButton, TShiftState, int x, int y)> OnMouseUp;

 protected:
  // --- platform hooks of the input (a widget overrides them)
  virtual void SetAutoScrollTimer(bool /*active*/) {}
  virtual void TakeFocus() {}

  class THandlerScope;
  template <class F>
  void RaiseAppEvent(F&& raise);
  int ClampMouseX(int x) const;
  int ClampMouseY(int y) const;
  // Image column (row) of a clamped pointer position as a selection edge: at or beyond the
  // image's far edge it is the image width (height), so the last column is reachable.
  int MouseEdgeX(int cx);
  int MouseEdgeY(int cy);
  void ShowCursor(int cursor);
  int DefaultCursor(TShiftState shift) const;
  virtual void ShiftMousePositions(int dx, int dy);
  bool AutoScrollStep(int x, int y);
  void ScrollToDragPosition(int x, int y);
  void StopAutoScroll();
  double ClampMouseZoom(double zoom) const;
  void ZoomByClick(bool zoomIn, int x, int y);
  int GripAt(int x, int y);
  bool OverMoveableSelection(TShiftState shift, int cx, int cy);
  void SelectPress(TShiftState shift);
  void SelectDrag(TShiftState shift, int x, int y);
  void DragRubberBand(TShiftState shift, int x, int y);
  void DragGrip(TShiftState shift, int x, int y);
  void DragMove(int x, int y);
  void SelectRelease(TShiftState shift, int cx, int cy, bool lost);
  // Adds (or replaces with) a rectangle in image pixels, as a drag shows it: the mask stays
  // as it is until the release, except for the clearing in replace mode.
  void DragRectangle(int x1, int y1, int x2, int y2, bool add, bool square, bool keepInside);
  void PlaceFixedBox(int cx, int cy, bool add);

  int pressButton_ = -1;  // the button whose press is being handled, -1 none
  bool scrollDrag_ = false;
  bool dragged_ = false;  // the pointer left the press position since the press
  int lastMouseX_ = 0, lastMouseY_ = 0;
  TShiftState lastShift_ = 0;
  int prevImgX_ = 0, prevImgY_ = 0;  // image position at the previous move of a drag
  bool autoScrollOn_ = false;
  int handlerDepth_ = 0;
  TImSelectionBase appSelectionBase_ = imsbClientArea;
};
