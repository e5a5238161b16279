// Grabbing a list of pages into the open PDF document.

#include "app/unit1.h"

void TForm1::XPBitBtn6Click() {
  if (!rbPDF.get_active()) {
    Dialogs().ShowMessage(kApplicationTitle,
                          "You can grab webpages from a list only to PDF files!");
    return;
  }
}

void TForm1::StopClick() { FStopRequested = true; }
