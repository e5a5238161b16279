/*
 * Table test of ButtonRule, which maps an output format and whether a PDF is open to four button
 * states.
 */
#include "workflow/buttonrule.h"

#include <gtest/gtest.h>

namespace {

// Only PDF depends on the open flag. With a PDF open, Save, Close and Grab are enabled; with none
// open, only Create new PDF is. Every other format, including none, gives Save and Grab either
// way.
TEST(ButtonRule, Table) {
  struct TCase {
    TOutputFormat format;
    bool pdfOpen;
    TSaveButtons expected;  // Save, Create new PDF, Close PDF, Grab from list
  } cases[] = {
      {TOutputFormat::ofPdf, true, {true, false, true, true}},
      {TOutputFormat::ofPdf, false, {false, true, false, false}},
      {TOutputFormat::ofJpeg, false, {true, false, false, true}},
      {TOutputFormat::ofJpeg, true, {true, false, false, true}},
      {TOutputFormat::ofBmp, false, {true, false, false, true}},
      {TOutputFormat::ofGif, true, {true, false, false, true}},
      {TOutputFormat::ofNone, false, {true, false, false, true}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ButtonRule(c.format, c.pdfOpen), c.expected)
        << FormatExtension(c.format) << " open=" << c.pdfOpen;
}

}  // namespace
