// The built updater stopped where a player's machine stops it: killed in the
// middle of a download, as a crash or a power cut would, or meeting a full
// disk. Nothing half-written is left in place, and the next run finishes.
// (A killed download that an index lets the next run resume is in
// signed_update_program_test.cc.)
#include <gtest/gtest.h>

#include <string>

#include "program_harness.h"
#include "temp_dir.h"

namespace {

// A run killed in the middle of a download leaves its temporary behind; the
// next run removes it and finishes the update.
TEST_P(ProgramTest, AKilledRunIsCleanedUpByTheNext) {
  const std::string big = binary_bytes(4 * 1024);  // 1 MiB
  publish("actual_version.txt", "1.01");
  publish("1.01/1.01_songs.txt", "Big\nPack\n");
  publish("1.01/Songs/Big/Big.mp3", big);
  serve_slowly("1.01/Songs/Big/Big.mp3");
  const std::string song_folder = dir + "/install/Songs/Pack/Big";
  ASSERT_TRUE(start_updater_in_background());
  bool downloading = wait_until([&] {
    return path_exists(song_folder) && list_files(song_folder).find(".Big.mp3.part-") == 0;
  });
  ASSERT_EQ("", kill_updater());
  ASSERT_TRUE(downloading) << "the download never started";
  ASSERT_EQ(0u, list_files(song_folder).find(".Big.mp3.part-"));
  EXPECT_EQ("1.00", read_file(dir + kRecord));

  serve();
  program_run rerun = run_updater();
  EXPECT_EQ(0, rerun.status) << rerun.err;
  EXPECT_EQ("", rerun.err);
  EXPECT_EQ("Big.mp3\n", list_files(song_folder));
  EXPECT_EQ(big, read_file(song_folder + "/Big.mp3"));
  EXPECT_EQ("1.01", read_file(dir + kRecord));
}

// A disk that fills up is named as such, with the size the file needed.
TEST_P(ProgramTest, AFullDiskIsNamed) {
  const std::string big = binary_bytes(1024);  // 256 KiB
  publish("actual_version.txt", "1.01");
  publish("1.01/1.01_cdtitles.txt", "Big\n");
  publish("1.01/CDTitles/Big.png", big);
  serve();
  std::string shell_setup;
  std::string reason = "the disk is full";
  if (!mount_small_disk(dir + "/install/CDTitles", 64)) {
    if (GetParam().windows) GTEST_SKIP() << "this machine does not allow mounting a small disk";
    // Where no small disk can be mounted, a limit on file sizes stands in.
    shell_setup = "trap '' XFSZ; ulimit -f 128;";
    reason = "the file is larger than the system allows here";
  }

  program_run run = run_updater(shell_setup);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("CDTitles/Big.png: " + reason)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("(the file needs 262144 bytes)")) << run.err;
  EXPECT_EQ("", list_files(dir + "/install/CDTitles"));
  EXPECT_EQ("1.00", read_file(dir + kRecord));
}

}  // namespace
