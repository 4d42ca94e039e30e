/*
 * Tests how the updater's temporaries are told apart from other files. A table of names checks the
 * pattern is_temp_name accepts. A folder holding temporaries and near-misses checks that
 * remove_stale_temps_beside deletes exactly the matching files, and only on its first call for a
 * folder. A folder that does not exist is not reported as a failure.
 */
#include "remote/replace_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

TEST(TempNameTest, KnowsTheUpdatersOwnTemporaries) {
  struct row {
    std::string name;
    bool temp;
  };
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
  }
}

TEST(StaleTempTest, RemovesOnlyTemporariesAndOnlyOncePerFolder) {
  std::string dir = make_temp_dir();
  for (std::string name : {".Song.mp3.part-AbC123", ".Song.ogg.part-zzzzzz"})
    write_file(dir + "/" + name, "left by a killed run");
  // These are kept: the first has seven characters after the mark, and the last has no leading
  // dot.
  for (std::string name : {"Song.mp3", ".Song.mp3.part-toolong1", "Song.mp3.part-abcdef"})
    write_file(dir + "/" + name, "keep");

  EXPECT_EQ("", remove_stale_temps_beside(dir + "/Song.mp3"));
  EXPECT_EQ(".Song.mp3.part-toolong1\nSong.mp3\nSong.mp3.part-abcdef\n", list_files(dir));

  // A temporary made later in the same run belongs to that run.
  write_file(dir + "/.Other.kv.part-XyZ789", "in flight");
  // Empty and harmless, because this folder was already swept earlier in the run, so the in-flight
  // temporary survives.
  EXPECT_EQ("", remove_stale_temps_beside(dir + "/Other.kv"));
  EXPECT_TRUE(path_exists(dir + "/.Other.kv.part-XyZ789"));
  remove_tree(dir);
}

TEST(StaleTempTest, AFolderThatIsNotThereIsNoFailure) {
  std::string dir = make_temp_dir();
  EXPECT_EQ("", remove_stale_temps_beside(dir + "/missing/file.bin"));
  remove_tree(dir);
}

}  // namespace
