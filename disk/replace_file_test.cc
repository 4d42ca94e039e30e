#include "replace_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_dir.h"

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
    EXPECT_FALSE(is_partial_name(r.name));
  }
}

TEST(TempNameTest, KnowsPartialDownloads) {
  const std::string sha256 = "0123456789abcdef" + std::string(48, 'e');
  std::string partial = get_partial_path("Songs/Pack/Song A.mp3", sha256);
  EXPECT_EQ("Songs/Pack/.Song A.mp3.resume-0123456789ab", partial);
  EXPECT_EQ("./.x.resume-0123456789ab", get_partial_path("x", sha256));
  EXPECT_TRUE(is_partial_name(partial.substr(partial.rfind('/') + 1)));
  EXPECT_LE(partial.size() - std::string("Songs/Pack/Song A.mp3").size(), kTempNameExtraBytes);
  for (std::string name : {".x.resume-0123456789aB", ".x.resume-0123456789a", "x.resume-0123456789ab",
                           ".resume-0123456789ab", ".x.resume-0123456789abc"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_partial_name(name));
    EXPECT_FALSE(is_temp_name(name));
  }
}

TEST(StaleTempTest, RemovesOnlyTemporariesAndOnlyOncePerFolder) {
  std::string dir = make_temp_dir();
  for (std::string name : {".Song.mp3.part-AbC123", ".Song.ogg.part-zzzzzz"})
    write_file(dir + "/" + name, "left by a killed run");
  for (std::string name : {"Song.mp3", ".Song.mp3.part-toolong1", "Song.mp3.part-abcdef"})
    write_file(dir + "/" + name, "keep");

  // A partial download the run still wants stays; one of content no longer
  // wanted goes.
  write_file(dir + "/.Song.mp3.resume-0123456789ab", "half of the wanted song");
  write_file(dir + "/.Song.mp3.resume-ba9876543210", "half of an older song");

  EXPECT_EQ("", remove_stale_temps_beside(dir + "/Song.mp3", {dir + "/.Song.mp3.resume-0123456789ab"}));
  EXPECT_EQ(".Song.mp3.part-toolong1\n.Song.mp3.resume-0123456789ab\nSong.mp3\nSong.mp3.part-abcdef\n",
            list_files(dir));

  // A temporary made later in the same run belongs to that run.
  write_file(dir + "/.Other.kv.part-XyZ789", "in flight");
  EXPECT_EQ("", remove_stale_temps_beside(dir + "/Other.kv", {}));
  EXPECT_TRUE(path_exists(dir + "/.Other.kv.part-XyZ789"));
  remove_tree(dir);
}

TEST(StaleTempTest, AFolderThatIsNotThereIsNoFailure) {
  std::string dir = make_temp_dir();
  EXPECT_EQ("", remove_stale_temps_beside(dir + "/missing/file.bin", {}));
  remove_tree(dir);
}

}  // namespace
