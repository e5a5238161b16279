/*
 * Tests TBatchReport's summary. Its first line states how the batch ended, with singular or plural
 * counts, and it is followed by one indented line for each timed-out address, failure or error.
 */
#include "workflow/batchreport.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// The timed-out page also counts among the pages added, so two pages are added and one of them is
// timed out. An empty address is shown as "(empty line)".
TEST(BatchReport, SummaryCountsFirstThenOneLinePerAddress) {
  TBatchReport report;
  report.PageAdded("http://a/", false);
  report.PageAdded("http://slow/", true);
  report.Failed("", "Cannot open an empty address.");
  EXPECT_EQ(report.Summary(),
            (Lines{"Batch finished: 2 pages added to the PDF file, 1 page captured after a "
                   "time-out, 1 address failed.",
                   "  Captured after a time-out: http://slow/",
                   "  Failed: (empty line): Cannot open an empty address."}));
}

TEST(BatchReport, HowTheBatchEndedLeadsTheSummary) {
  TBatchReport stopped;
  stopped.PageAdded("x", false);
  stopped.Stopped();
  EXPECT_EQ(stopped.Summary()[0],
            "Batch stopped on request: 1 page added to the PDF file, 0 pages captured after a "
            "time-out, 0 addresses failed.");

  // An error outranks a stop: the pages before it are still counted.
  TBatchReport failed;
  failed.PageAdded("x", false);
  failed.Stopped();
  failed.EndedByError("Disk full");
  EXPECT_EQ(failed.Summary(),
            (Lines{"Batch ended by an error: 1 page added to the PDF file, 0 pages captured "
                   "after a time-out, 0 addresses failed.",
                   "  Error: Disk full"}));
}

}  // namespace
