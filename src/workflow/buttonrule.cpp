/*
 * Chooses which save buttons to enable from the output format and whether a PDF is open.
 */
#include "workflow/buttonrule.h"

TSaveButtons ButtonRule(TOutputFormat format, bool pdfOpen) {
  if (format == TOutputFormat::ofPdf) {
    if (pdfOpen) return {true, false, true, true};
    return {false, true, false, false};
  }
  return {true, false, false, true};
}
