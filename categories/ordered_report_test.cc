/*
 * Tests the ordered transcript: the single-precision progress value, manifest order for fetches
 * that end out of order, the first failure in manifest order deciding the error, and completions
 * that are repeated or out of range being ignored. Each test builds the same three-entry plan,
 * feeds results through note_fetch_done and write_ended_entries, and checks the streams and the
 * report's fields.
 */
#include "ordered_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ProgressTest, IsFormedInSinglePrecision) {
  char line[32];
  // 47 of 160 is 4700 / 160 = 29.375, printed to two places.
  std::snprintf(line, sizeof line, "%.2f", compute_progress(47, 160));
  EXPECT_STREQ("29.38", line);
  std::snprintf(line, sizeof line, "%.2f", compute_progress(2, 3));
  EXPECT_STREQ("66.67", line);
  EXPECT_EQ("100.00% downloaded\n", format_progress(3, 3));
}

// Three entries: A with two files, a refused one, C with one file.
category_plan make_plan() {
  category_plan plan;
  // Each entry is name, unsafe reason, first fetch and fetch count: A owns fetches 0 and 1, Bad
  // owns none and is refused, and C owns fetch 2.
  plan.entries = {{"A", "", 0, 2}, {"Bad", "the name holds a colon", 2, 0}, {"C", "", 2, 1}};
  // Every field after the path is left empty, so no fetch expects a known file and an absent
  // answer counts as not found, not as a failure.
  plan.fetches = {{"http://s/A.mp3", "Songs/A.mp3", {}, {}, {}},
                  {"http://s/A.png", "Songs/A.png", {}, {}, {}},
                  {"http://s/C.mp3", "Songs/C.mp3", {}, {}, {}}};
  return plan;
}

fetch_result make_result(transfer_outcome outcome, std::string error = "") {
  fetch_result result;
  result.outcome = outcome;
  result.error = error;
  return result;
}

// Completions in any order give the transcript of completions in manifest
// order; an entry counts as added when any of its files arrived.
TEST(OrderedReportTest, CompletionsOutOfOrderReadInManifestOrder) {
  const transfer_outcome arrived = transfer_outcome::arrived, absent = transfer_outcome::absent;
  struct row {
    std::vector<size_t> order;           // fetches, in the order they end
    std::vector<transfer_outcome> outcomes;  // by fetch
    std::vector<std::string> lines_after;    // the transcript after each end
    std::vector<std::string> added, not_found;
  };
  // Once A has ended, the cursor passes A and then Bad at once, so the lines for 1 of 3 and 2 of 3
  // come out together.
  const std::string first = "33.33% downloaded\n66.67% downloaded\n";
  const std::string all = first + "100.00% downloaded\n";
  // In the second and third rows, C or A's second file ends first but waits behind fetch 0, so all
  // three lines appear together at the end; an absent file on its own does not keep A out of
  // added.
  const std::vector<row> rows = {
      {{0, 1, 2}, {arrived, arrived, arrived}, {"", first, all}, {"A", "C"}, {}},
      {{2, 1, 0}, {arrived, absent, absent}, {"", "", all}, {"A"}, {"C"}},
      {{1, 2, 0}, {absent, absent, arrived}, {"", "", all}, {"C"}, {"A"}},
  };
  for (const row& r : rows) {
    // Names each row by its order of fetches, so a failing row can be told apart.
    SCOPED_TRACE("order " + std::to_string(r.order[0]) + std::to_string(r.order[1]) +
                 std::to_string(r.order[2]));
    category_plan plan = make_plan();
    ordered_report report = start_report(plan);
    std::ostringstream out, err;
    live_status status;
    for (size_t k = 0; k < r.order.size(); ++k) {
      note_fetch_done(&report, r.order[k], make_result(r.outcomes[r.order[k]]));
      write_ended_entries(&report, plan, out, err, &status);
      EXPECT_EQ(r.lines_after[k], out.str()) << "after fetch " << r.order[k];
    }
    EXPECT_TRUE(is_report_complete(report, plan));
    EXPECT_EQ(r.added, report.added);
    EXPECT_EQ(r.not_found, report.not_found);
    // Bad's warning appears once although write_ended_entries runs three times, because the cursor
    // passes it only once.
    EXPECT_EQ("warning: skipped \"Bad\": the name holds a colon\n", err.str());
  }
}

TEST(OrderedReportTest, TheFirstFailureInManifestOrderEndsTheReport) {
  category_plan plan = make_plan();
  ordered_report report = start_report(plan);
  std::ostringstream out, err;
  live_status status;
  // Fetch 2 belongs to C, which comes after A, so A's failed fetch 1 is reached first and its
  // error is the one kept.
  note_fetch_done(&report, 2, make_result(transfer_outcome::failed, "later failure"));
  note_fetch_done(&report, 1, make_result(transfer_outcome::failed, "HTTP status 500"));
  note_fetch_done(&report, 0, make_result(transfer_outcome::arrived));
  write_ended_entries(&report, plan, out, err, &status);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ("http://s/A.png (for Songs/A.png): HTTP status 500", report.error);
  EXPECT_EQ("", out.str());  // nothing of the failed entry or after it
  EXPECT_FALSE(is_report_complete(report, plan));
}

TEST(OrderedReportTest, EntriesThatNeverEndedAreNotComplete) {
  category_plan plan = make_plan();
  ordered_report report = start_report(plan);
  std::ostringstream out, err;
  live_status status;
  note_fetch_done(&report, 0, make_result(transfer_outcome::arrived));
  // This second result for fetch 0 is dropped, so the fetch stays arrived and ended_count stays 1.
  note_fetch_done(&report, 0, make_result(transfer_outcome::failed, "reported twice"));
  // Fetch 7 is beyond the plan's three fetches, so it is dropped without touching the report.
  note_fetch_done(&report, 7, make_result(transfer_outcome::failed, "no such fetch"));
  write_ended_entries(&report, plan, out, err, &status);
  EXPECT_TRUE(report.ok);
  EXPECT_EQ(1u, report.ended_count);
  // A still waits on fetch 1, so nothing is written, not even Bad, which comes after it.
  EXPECT_EQ("", out.str());
  EXPECT_FALSE(is_report_complete(report, plan));
}

}  // namespace
