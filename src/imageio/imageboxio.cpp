#include "imageio/imageboxio.h"

#include <algorithm>

// --- TImageBoxIOHost

TImageBoxIOHost::~TImageBoxIOHost() {
  // A component may outlive the viewer it was attached to; it must not keep the dead buffer.
  std::vector<TImageBoxIO*> listeners;
  listeners.swap(listeners_);
  for (TImageBoxIO* io : listeners) io->HostDestroyed();
}

void TImageBoxIOHost::NotifyImageChange() {
  // Copy: a handler may detach while we walk.
  std::vector<TImageBoxIO*> listeners = listeners_;
  for (TImageBoxIO* io : listeners) io->HostImageChanged();
}

// --- TImageBoxIO

TImageBoxIO::TImageBoxIO() : ownBitmap_(std::make_unique<TImBitmap>()), params_(this) {
  bitmap_ = ownBitmap_.get();
}

TImageBoxIO::~TImageBoxIO() {
  try {
    ClosePdfDocument();
  } catch (...) {
    // Nothing can be reported from a destructor; the document and file are released anyway.
  }
  Detach();
}

void TImageBoxIO::Detach() {
  if (host_ == nullptr) return;
  auto& listeners = host_->listeners_;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), this), listeners.end());
  host_ = nullptr;
}

void TImageBoxIO::SetAttachedImageBox(TImageBoxIOHost* host) {
  if (host == host_ && host != nullptr) return;
  Detach();
  ownBitmap_.reset();
  bitmap_ = nullptr;
  if (host == nullptr) {
    ownBitmap_ = std::make_unique<TImBitmap>();
    bitmap_ = ownBitmap_.get();
    return;
  }
  host_ = host;
  host_->listeners_.push_back(this);
  HostImageChanged();
}

void TImageBoxIO::HostImageChanged() {
  if (host_ == nullptr) return;
  bitmap_ = host_->IOBitmap();
  // Straight into the fields: going through the setters would write the values back.
  params_.horizontalDpi_ = host_->IODpiX();
  params_.verticalDpi_ = host_->IODpiY();
}

void TImageBoxIO::HostDestroyed() {
  // The viewer is going away with its buffer; keep nothing of it. Saves then find no buffer
  // until the component is attached again or detached explicitly.
  host_ = nullptr;
  bitmap_ = nullptr;
}

ProgressContext TImageBoxIO::MakeProgressContext() {
  ProgressContext progress;
  progress.Handler = OnProgress;
  progress.Sender = this;
  progress.Aborting = &aborting_;
  return progress;
}

void TImageBoxIO::FinishNotification() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

template <typename TWrite>
void TImageBoxIO::RunWithFinish(TWrite write) {
  try {
    write();
  } catch (...) {
    FinishNotification();
    throw;
  }
  FinishNotification();
}

void TImageBoxIO::ConvertForJpeg() {
  // A size without pixels stays empty: converted, it would become pixels nobody wrote.
  if (bitmap_->IsEmpty()) return;
  TImPixelLayout format = bitmap_->PixelFormat();
  if (format != imRGB24 && format != imBW1) bitmap_->SetPixelFormat(imRGB24);
}

void TImageBoxIO::SaveImageFile(const std::string& fileName, const TImageFileWriter& write) {
  aborting_ = false;
  TImReplacingFile file(fileName);
  RunWithFinish([&] {
    ProgressContext progress = MakeProgressContext();
    write(file, progress);
    // A writer that refused the image or met a full disk leaves the earlier file in place;
    // the temporary file goes with `file`.
    if (!aborting_ && !file.Commit()) aborting_ = true;
  });
}

void TImageBoxIO::SaveJpegFile(const std::string& fileName) {
  if (bitmap_ == nullptr) {
    aborting_ = false;
    FinishNotification();
    return;
  }
  ConvertForJpeg();
  SaveImageFile(fileName, [&](std::ostream& stream, ProgressContext& progress) {
    WriteJpegStream(stream, *bitmap_, params_, progress);
  });
}

void TImageBoxIO::SaveBmpFile(const std::string& fileName) {
  if (bitmap_ == nullptr) {
    aborting_ = false;
    FinishNotification();
    return;
  }
  SaveImageFile(fileName, [&](std::ostream& stream, ProgressContext& progress) {
    WriteBmpStream(stream, *bitmap_, params_, progress);
  });
}

void TImageBoxIO::SaveBmpStream(std::ostream& stream) {
  aborting_ = false;
  RunWithFinish([&] {
    if (bitmap_ == nullptr) return;
    ProgressContext progress = MakeProgressContext();
    WriteBmpStream(stream, *bitmap_, params_, progress);
    // The last bytes may still sit in the stream's buffer; a disk that refuses them must not
    // pass for a complete file.
    if (!stream.flush()) aborting_ = true;
  });
}

void TImageBoxIO::SaveGifFile(const std::string& fileName) {
  if (bitmap_ == nullptr) {
    aborting_ = false;
    FinishNotification();
    return;
  }
  SaveImageFile(fileName, [&](std::ostream& stream, ProgressContext& progress) {
    WriteGifStream(stream, *bitmap_, params_, progress);
  });
}

void TImageBoxIO::SavePngFile(const std::string& fileName) {
  if (bitmap_ == nullptr) {
    aborting_ = false;
    FinishNotification();
    return;
  }
  SaveImageFile(fileName, [&](std::ostream& stream, ProgressContext& progress) {
    WritePngStream(stream, *bitmap_, params_, progress);
  });
}

void TImageBoxIO::OpenPdfDocument(const std::string& fileName) {
  // The application never opens a second document; if it happens, the first one is written
  // out rather than lost.
  ClosePdfDocument();
  aborting_ = false;
  // A name that cannot take a file is told now, not after the pages have been collected; the
  // trial file goes at once, so a document never closed leaves nothing behind.
  { TImReplacingFile trial(fileName); }
  pdfDocument_ = CreatePdfDocument();
  pdfFileName_ = fileName;
}

void TImageBoxIO::AddPdfPage() {
  if (bitmap_ == nullptr || pdfDocument_ == nullptr) return;
  ConvertForJpeg();
  aborting_ = false;
  ProgressContext progress = MakeProgressContext();
  AddPdfImagePage(*pdfDocument_, *bitmap_, params_, progress);
}

int TImageBoxIO::PdfPageCount() const { return PdfDocumentPageCount(pdfDocument_.get()); }

void TImageBoxIO::DropPdfDocument() {
  aborting_ = false;
  pdfDocument_.reset();
  pdfFileName_.clear();
}

void TImageBoxIO::WritePdfDocumentAs(const std::string& fileName) {
  if (pdfDocument_ == nullptr) return;
  aborting_ = false;
  if (PdfDocumentPageCount(pdfDocument_.get()) > 0) {
    TImReplacingFile out(fileName);
    WritePdfDocument(pdfDocument_.get(), out, params_);
    if (!out.Commit()) {
      aborting_ = true;
      return;
    }
  }
  pdfDocument_.reset();
  pdfFileName_.clear();
}

void TImageBoxIO::ClosePdfDocument() {
  if (pdfDocument_ == nullptr) return;
  // Released on every way out, so that a failing write never leaves the document to be
  // written a second time by the destructor.
  TPdfDocumentPtr document = std::move(pdfDocument_);
  const std::string fileName = std::move(pdfFileName_);
  pdfFileName_.clear();
  aborting_ = false;
  if (PdfDocumentPageCount(document.get()) == 0) return;
  // The document goes to a new file that replaces the name only when complete: a disk that
  // fills up midway leaves what the name held before, never half a document that looks whole.
  TImReplacingFile out(fileName);
  WritePdfDocument(document.get(), out, params_);
  if (!out.Commit()) aborting_ = true;
}
