#include "stale_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

TEST(StaleTempTest, RemovesOnlyTemporariesAndOnlyOncePerFolder) {
  std::string dir = make_temp_dir();
  stale_sweep sweep;
  for (std::string name : {".Song.mp3.part-AbC123", ".Song.ogg.part-zzzzzz"})
    write_file(dir + "/" + name, "left by a killed run");
  for (std::string name : {"Song.mp3", ".Song.mp3.part-toolong1", "Song.mp3.part-abcdef"})
    write_file(dir + "/" + name, "keep");

  // A partial download the run still wants stays; one of content no longer
  // wanted goes.
  write_file(dir + "/.Song.mp3.resume-0123456789ab", "half of the wanted song");
  write_file(dir + "/.Song.mp3.resume-ba9876543210", "half of an older song");

  const std::set<std::string> wanted = {dir + "/.Song.mp3.resume-0123456789ab"}, none;
  EXPECT_EQ("", sweep_stale_files(&sweep, dir + "/Song.mp3", &wanted));
  EXPECT_EQ(".Song.mp3.part-toolong1\n.Song.mp3.resume-0123456789ab\nSong.mp3\nSong.mp3.part-abcdef\n",
            list_files(dir));

  // A temporary made later in the same run belongs to that run.
  write_file(dir + "/.Other.kv.part-XyZ789", "in flight");
  EXPECT_EQ("", sweep_stale_files(&sweep, dir + "/Other.kv", &none));
  EXPECT_TRUE(path_exists(dir + "/.Other.kv.part-XyZ789"));
  remove_tree(dir);
}

TEST(StaleTempTest, AFolderThatIsNotThereIsNoFailure) {
  std::string dir = make_temp_dir();
  stale_sweep sweep;
  EXPECT_EQ("", sweep_stale_files(&sweep, dir + "/missing/file.bin", nullptr));
  remove_tree(dir);
}

TEST(TargetFoldersTest, MakesEachFolderOutermostFirstAndSaysNothingOfOnesThatAreThere) {
  std::string dir = make_temp_dir();
  stale_sweep sweep;
  write_file(dir + "/Songs/.x.part-AbC123", "left by a killed run");
  EXPECT_EQ("", prepare_target(&sweep, {dir + "/Songs", dir + "/Songs/Pack", dir + "/Songs/Pack/Song"},
                               dir + "/Songs/Pack/Song/Song.mp3", {}));
  EXPECT_TRUE(path_exists(dir + "/Songs/Pack/Song"));
  EXPECT_TRUE(path_exists(dir + "/Songs/.x.part-AbC123"));  // not the target's folder
  // A folder that cannot be made is passed over: the write into it fails
  // later, naming the file.
  write_file(dir + "/Blocked", "a file where a folder should be");
  EXPECT_EQ("", prepare_target(&sweep, {dir + "/Blocked"}, dir + "/Blocked/file", {}));
  remove_tree(dir);
}

}  // namespace
