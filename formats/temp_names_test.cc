/*
 * Table-driven checks of the name recognisers. Temporary-looking names are tried against both
 * is_temp_name and is_partial_name. Partial names are built with get_partial_path and then
 * recognised. Moved-aside names are pinned to a single program.
 */
#include "temp_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TempNameTest, KnowsTheUpdatersOwnTemporaries) {
  struct row {
    std::string name;
    bool temp;
  };
  // Each false row breaks one rule: the leading dot, exactly six suffix characters, letters or
  // digits only, a name before the mark, or the exact mark.
  const std::vector<row> rows = {
      {".Song A.mp3.part-AbC123", true},
      {".x.part-000000", true},
      {".a.part-b.part-Zz9Zz9", true},
      {"Song A.mp3.part-AbC123", false},  // no leading dot
      {".x.part-abcde", false},           // five characters
      {".x.part-abcdefg", false},         // seven
      {".x.part-abc_12", false},          // not a letter or digit
      {"..part-abcdef", false},           // no name before the mark
      {".part-abcdef", false},
      {".x.partial-abcdef", false},
      {".hidden", false},
      {"", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.temp, is_temp_name(r.name));
    // No row, valid temporary or not, may pass as a partial download.
    EXPECT_FALSE(is_partial_name(r.name));
  }
}

TEST(TempNameTest, KnowsPartialDownloads) {
  // The first 12 hex digits, "0123456789ab", become the suffix.
  const std::string sha256 = "0123456789abcdef" + std::string(48, 'e');
  std::string partial = get_partial_path("Songs/Pack/Song A.mp3", sha256);
  EXPECT_EQ("Songs/Pack/.Song A.mp3.resume-0123456789ab", partial);
  // A target with no folder gets "./" in front.
  EXPECT_EQ("./.x.resume-0123456789ab", get_partial_path("x", sha256));
  EXPECT_TRUE(is_partial_name(partial.substr(partial.rfind('/') + 1)));
  // Here the growth is exactly 21 bytes, the bound itself.
  EXPECT_LE(partial.size() - std::string("Songs/Pack/Song A.mp3").size(), kTempNameExtraBytes);
  // Rejected names: an upper-case digit, 11 digits, no dot, no name, and 13 digits.
  for (std::string name : {".x.resume-0123456789aB", ".x.resume-0123456789a", "x.resume-0123456789ab",
                           ".resume-0123456789ab", ".x.resume-0123456789abc"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_partial_name(name));
    EXPECT_FALSE(is_temp_name(name));
  }
}

TEST(TempNameTest, KnowsProgramsMovedAsideByAnUpdate) {
  // The folder part of the target is dropped.
  EXPECT_EQ(".korvanth-updater.exe.old-", get_old_program_prefix("../Updater/korvanth-updater.exe"));
  struct row {
    std::string name;
    bool old;
  };
  const std::vector<row> rows = {
      {".korvanth-updater.exe.old-aB3dE9", true},
      {".korvanth-updater.exe.old-aB3dE", false},    // five characters
      {".korvanth-updater.exe.old-aB3dE9x", false},  // seven
      {".korvanth-updater.exe.old-aB3d_9", false},
      {".other.exe.old-aB3dE9", false},              // another program's
      {"korvanth-updater.exe.old-aB3dE9", false},    // not hidden
      {".korvanth-updater.exe.part-aB3dE9", false},
      {"korvanth-updater.exe", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.old, is_old_program_name(r.name, "korvanth-updater.exe"));
  }
}

}  // namespace
