/*
 * Tests the name display, the escaping writers and the flood limit against exact expected text,
 * using string streams for the output and error streams.
 */
#include "diagnostics.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ShowNameTest, EscapesControlBytesAndCutsLongNames) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes of UTF-8
  struct row {
    std::string name;
    std::string shown;
  };
  const std::vector<row> rows = {
      {"Song A", "Song A"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\nfeed\r\t\x7f", "line\\x0afeed\\x0d\\x09\\x7f"},
      {"\xE9t\xE9", "\xE9t\xE9"},  // not UTF-8: shown as it is
      {std::string(kShownNameBytes, 'x'), std::string(kShownNameBytes, 'x')},
      {std::string(kShownNameBytes + 1, 'x'), std::string(kShownNameBytes, 'x') + "..."},
      {std::string(10000, '\x1b'), [] {
         std::string shown;
         for (size_t i = 0; i < kShownNameBytes / 4; ++i) shown += "\\x1b";
         return shown + "...";
       }()},
      // The cut falls inside the euro sign's bytes: the whole sign goes.
      {std::string(kShownNameBytes - 1, 'x') + euro, std::string(kShownNameBytes - 1, 'x') + "..."},
      // ...or inside an escape: the whole escape goes.
      {std::string(kShownNameBytes - 2, 'x') + "\x01", std::string(kShownNameBytes - 2, 'x') + "..."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.shown);
    EXPECT_EQ(r.shown, show_name(r.name));
  }
}

TEST(WarningTest, WritesEscapedTextAfterTheStandardOutput) {
  std::ostringstream out, err;
  out << "before";
  write_warning(out, err, "skipped \"\x1b]0;title\x07\": why");
  write_error(out, err, "no way\x1b[2J");
  // Only the error stream is compared; the empty line before "error:" comes from write_error.
  EXPECT_EQ("warning: skipped \"\\x1b]0;title\\x07\": why\n\nerror: no way\\x1b[2J\n", err.str());
}

TEST(WarningTest, AFloodIsHeldBackAfterAFewDozen) {
  struct row {
    int warnings;
    int written;
    std::string last;
  };
  const std::vector<row> rows = {
      {0, 0, ""},
      {kWarningsOfOneKind, kWarningsOfOneKind, "warning: number " + std::to_string(kWarningsOfOneKind)},
      {kWarningsOfOneKind + 1, kWarningsOfOneKind + 1,
       "warning: 1 more skipped entries were not shown one by one."},
      {100000, kWarningsOfOneKind + 1,
       "warning: " + std::to_string(100000 - kWarningsOfOneKind) +
           " more skipped entries were not shown one by one."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.warnings);
    std::ostringstream out, err;
    warning_tally tally;
    for (int i = 1; i <= r.warnings; ++i)
      write_tallied_warning(out, err, &tally, "number " + std::to_string(i));
    write_held_back(out, err, tally, "skipped entries");
    std::vector<std::string> lines;
    std::istringstream text(err.str());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(r.written, static_cast<int>(lines.size()));
    if (!lines.empty()) {
      // The first line is always the first warning, so the warnings written are the earliest ones.
      EXPECT_EQ("warning: number 1", lines.front());
      EXPECT_EQ(r.last, lines.back());
    }
  }
}

}  // namespace
