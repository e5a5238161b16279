#pragma once

#include "workflow/outputformat.h"

// Which of the save buttons the window enables after a capture and whenever the browser page
// comes back: a single-file format can always be saved; the PDF format saves into an open
// document, and a document can be created only while none is open.
struct TSaveButtons {
  bool Save = false;
  bool CreatePdf = false;
  bool ClosePdf = false;
  bool GrabFromList = false;
  bool operator==(const TSaveButtons&) const = default;
};

// With no format selected, the buttons are as for a single-file format: "Save" then crops and
// writes nothing.
TSaveButtons ButtonRule(TOutputFormat format, bool pdfOpen);
