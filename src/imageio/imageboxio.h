#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/imbitmap.h"
#include "imageio/imfilestream.h"
#include "imageio/imwriters.h"
#include "imageio/ioparams.h"

class TImageBoxIO;

// What the input/output component needs from the viewer it is attached to. The viewer
// (TImageBoxView) derives from it, so that this layer does not depend on the viewer; tests
// attach a minimal stand-in. The viewer calls NotifyImageChange() whenever it replaces or
// changes its image; its destruction drops every attachment.
class TImageBoxIOHost {
 public:
  TImageBoxIOHost() = default;
  TImageBoxIOHost(const TImageBoxIOHost&) = delete;
  TImageBoxIOHost& operator=(const TImageBoxIOHost&) = delete;
  virtual ~TImageBoxIOHost();

  // The viewer's own image buffer (not a copy); the component saves from it.
  virtual TImBitmap* IOBitmap() = 0;
  virtual int IODpiX() = 0;
  virtual int IODpiY() = 0;
  virtual void SetIODpiX(int dpi) = 0;
  virtual void SetIODpiY(int dpi) = 0;

 protected:
  // Tells every attached component to take the (possibly new) buffer and resolution again.
  void NotifyImageChange();

 private:
  friend class TImageBoxIO;
  std::vector<TImageBoxIO*> listeners_;
};

// The component through which the application writes the viewer's image to files. Detached it
// owns an empty buffer of its own; attached it saves the viewer's buffer in place (a JPEG save
// or a PDF page may convert the viewer's image to imRGB24).
//
// Writers are reached through imwriters.h; see there for the seam each writer folder fills.
class TImageBoxIO {
 public:
  TImageBoxIO();
  // Closes an open PDF document exactly as ClosePdfDocument does (errors are swallowed: a
  // destructor cannot report them), then drops the attachment.
  ~TImageBoxIO();
  TImageBoxIO(const TImageBoxIO&) = delete;
  TImageBoxIO& operator=(const TImageBoxIO&) = delete;

  TImageBoxIOHost* AttachedImageBox() const { return host_; }
  // Attaching takes the viewer's buffer and resolution; nullptr gives a new empty owned buffer.
  void SetAttachedImageBox(TImageBoxIOHost* host);

  // The buffer saves read from; null only when an attached viewer has none.
  TImBitmap* Bitmap() const { return bitmap_; }
  bool OwnsBitmap() const { return ownBitmap_ != nullptr; }

  TIOParamsVals& Params() { return params_; }
  const TIOParamsVals& Params() const { return params_; }

  // Abort flag of the running operation; stays readable afterwards. A progress handler may
  // set it to stop the writer at its next check.
  bool Aborting() const { return aborting_; }
  void SetAborting(bool value) { aborting_ = value; }

  TImProgressEvent OnProgress;
  TImNotifyEvent OnFinishWork;

  // Single-image saves. Each clears Aborting, writes the whole file under a temporary name in
  // the same folder and renames it over `fileName` only when the writer finished without
  // Aborting: a refused image (empty, too large for the format), a writer exception or a full
  // disk leaves the earlier file, or no file, in place. Outcomes:
  //  - the file cannot be created, or another save holds it: EImFileCreateError ("Cannot
  //    create file <name>: <reason>"), no finish notification, nothing written;
  //  - a writer exception: leaves after the finish notification;
  //  - refused image, short write, failed rename: Aborting true, no exception;
  //  - no image buffer: nothing written, finish notification, Aborting false.
  void SaveJpegFile(const std::string& fileName);
  void SaveBmpFile(const std::string& fileName);
  // Writes at the stream's position; the caller owns what a failure leaves in the stream.
  void SaveBmpStream(std::ostream& stream);
  void SaveGifFile(const std::string& fileName);
  // Writes the image as it is where PNG can hold it (truecolour, palette, grey, 1-bit); reads
  // PngCompression and the resolution.
  void SavePngFile(const std::string& fileName);

  // Checks that the file can be made (a new file beside it, created and removed again) and
  // starts an empty document in memory; the file itself is not touched before the close. A
  // document that is still open is written out and closed first. EImFileCreateError when no
  // file can be made there.
  void OpenPdfDocument(const std::string& fileName);
  // Adds the image as the next page; does nothing when no document is open.
  void AddPdfPage();
  // Writes the whole document beside its file and renames it over the file only when it is
  // complete (otherwise the file stays as it was and Aborting is true), then releases the
  // document; nothing when none is open. A document without pages is released without
  // writing anything: readers refuse a document of no pages, and whatever the name held stays.
  // Clears Aborting first, so a refused page earlier does not mark a good close.
  // EImFileCreateError when no file can be made beside it.
  void ClosePdfDocument();
  // As ClosePdfDocument, under `fileName` (the name it was opened for or another), except that a
  // document that could not be written (Aborting set, or EImFileCreateError raised) stays open
  // with all its pages, for another name or DropPdfDocument: a full disk costs the user no page.
  void WritePdfDocumentAs(const std::string& fileName);
  // Releases the open document without writing it (clears Aborting); its file stays as it was.
  void DropPdfDocument();
  // Pages in the open document; 0 when none is open.
  int PdfPageCount() const;
  bool PdfDocumentOpen() const { return pdfDocument_ != nullptr; }

 private:
  friend class TImageBoxIOHost;
  using TImageFileWriter = std::function<void(std::ostream&, ProgressContext&)>;
  // The one road of every single-image file save (see SaveJpegFile): `write` puts the image
  // on the stream and reports through the progress context.
  void SaveImageFile(const std::string& fileName, const TImageFileWriter& write);
  ProgressContext MakeProgressContext();
  void FinishNotification();
  // Runs a writer with the finish notification given on every way out.
  template <typename TWrite>
  void RunWithFinish(TWrite write);
  void ConvertForJpeg();
  void Detach();
  void HostImageChanged();
  void HostDestroyed();

  TImageBoxIOHost* host_ = nullptr;
  TImBitmap* bitmap_ = nullptr;
  std::unique_ptr<TImBitmap> ownBitmap_;
  TIOParamsVals params_;
  bool aborting_ = false;
  std::string pdfFileName_;
  TPdfDocumentPtr pdfDocument_;
};
