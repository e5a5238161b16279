#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/imbitmap.h"
#include "imageio/ioparams.h"
#include "viewer/imview_types.h"

class TImView;
class TImageBoxView;

// The processing component of the viewer. Of its operations the program needs only the crop
// to the selection, with the undo copy it makes first.
class TImageBoxProc {
 public:
  TImageBoxProc();
  ~TImageBoxProc();
  TImageBoxProc(const TImageBoxProc&) = delete;
  TImageBoxProc& operator=(const TImageBoxProc&) = delete;

  // Works on the viewer's own image buffer while attached, on a buffer of its own otherwise.
  void SetAttachedImageBox(TImageBoxView* view);
  TImageBoxView* AttachedImageBox() const { return view_; }
  TImBitmap* Image() { return image_; }

  bool AutoUndo = true;
  int UndoLimit = 1;
  int UndoCount() const { return static_cast<int>(undo_.size()); }
  TImBitmap* UndoImage(int index) { return undo_[index].get(); }
  const std::string& UndoCaption(int index) const { return undoCaptions_[index]; }
  void ClearUndo();

  // Reads and writes go to the attached viewer's Background.
  TColor Background() const;
  void SetBackground(TColor value);

  TImProgressEvent OnProgress;

  void CropToSelection();

 private:
  void SaveUndo(const std::string& caption);
  void Detach();
  static void ViewNotification(void* listener, TImView* view, int event);

  TImageBoxView* view_ = nullptr;
  TImBitmap* image_ = nullptr;
  std::unique_ptr<TImBitmap> ownImage_;
  TColor background_ = 0;
  std::vector<std::unique_ptr<TImBitmap>> undo_;
  std::vector<std::string> undoCaptions_;
  std::vector<std::unique_ptr<TImBitmap>> redo_;
  std::vector<std::string> redoCaptions_;
};
