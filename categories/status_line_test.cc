/*
 * Tests the wording of the status line for several counts and rates, and that drawing obeys the
 * enabled flag, the redraw interval and padding. It also checks that, with the status on, a real
 * category run leaves the same transcript as a plain run once every drawn-and-erased line is cut
 * out.
 */
#include "status_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_installation.h"

namespace {

TEST(StatusLineTest, SaysFilesBytesRateAndTimeLeft) {
  struct row {
    size_t done, total;
    long long bytes;
    double seconds;
    std::string text;
  };
  const std::vector<row> rows = {
      {0, 10, 0, 0, "0 of 10 files, 0 B"},
      {0, 10, 512, 1, "0 of 10 files, 512 B, 512 B/s"},
      {3, 10, 1536 * 1024, 3, "3 of 10 files, 1.5 MiB, 512.0 KiB/s, about 0:07 left"},
      {1, 500, 16384, 2, "1 of 500 files, 16.0 KiB, 8.0 KiB/s, about 16:38 left"},
      {10, 10, 5LL << 30, 4, "10 of 10 files, 5.0 GiB, 1.2 GiB/s"},
  };
  for (const row& r : rows) EXPECT_EQ(r.text, format_status(r.done, r.total, r.bytes, r.seconds));
}

TEST(StatusLineTest, DrawsInPlaceAndErasesWithoutTrace) {
  std::ostringstream out;
  live_status status;
  draw_status(out, &status, "not drawn when off");
  EXPECT_EQ("", out.str());
  status.enabled = true;
  draw_status(out, &status, "a long first line");
  // With last_drawn at the epoch, the interval counts as passed for the next draw.
  status.last_drawn = {};  // as if a while had passed
  draw_status(out, &status, "short");
  // This comes within the interval after "short", so nothing is written.
  draw_status(out, &status, "too soon to be drawn");
  erase_status(out, &status);
  // The second erase writes nothing, since drawn is already 0.
  erase_status(out, &status);
  // "short" is padded with 12 blanks to cover the 17 bytes of the first line, and the erase writes
  // 5 blanks for "short".
  EXPECT_EQ("\ra long first line\r\rshort            \r\r     \r", out.str());
}

// With the status line on, what stays on screen is the transcript without it.
struct LiveStatusTest : FakeInstallationTest {};

TEST_F(LiveStatusTest, LeavesTheTranscriptAsItWas) {
  publish_text(server, "1.01/1.01_cdtitles.txt", "A\nB\nC\n");
  for (std::string name : {"A", "B", "C"}) publish_text(server, "1.01/CDTitles/" + name + ".png", name);
  category_info cdtitles = describe_category(category_id::cdtitles);
  ASSERT_TRUE(run_category(cdtitles, 101, target).ok);
  std::string plain = out.str();

  out.str("");
  target.live_status = true;
  ASSERT_TRUE(run_category(cdtitles, 101, target).ok);
  std::string live = out.str();
  // A drawn line starts with a carriage return, then the count of files.
  EXPECT_NE(std::string::npos, live.find("\r1 of 3 files")) << live;
  // Each drawn line is erased, "\r", blanks and "\r", before the next message.
  std::string remains;
  for (size_t i = 0; i < live.size();) {
    if (live[i] != '\r') {
      remains += live[i++];
      continue;
    }
    // A drawn line is "\r" text "\r", and its erase follows at once as "\r" blanks "\r"; drawn_end
    // is the second carriage return, and the erase starts just after it.
    size_t drawn_end = live.find('\r', i + 1);
    size_t erase_end = live.find('\r', drawn_end + 2);
    ASSERT_NE(std::string::npos, erase_end) << live;
    ASSERT_EQ('\r', live[drawn_end + 1]) << live;
    // The blanks must fill exactly the span between the erase's two carriage returns.
    EXPECT_EQ(std::string(erase_end - drawn_end - 2, ' '), live.substr(drawn_end + 2, erase_end - drawn_end - 2));
    i = erase_end + 1;
  }
  // With every draw-and-erase group removed, the output equals the plain run's output.
  EXPECT_EQ(plain, remains);
}

}  // namespace
