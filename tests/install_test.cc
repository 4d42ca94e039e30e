// A new player installs the whole game with the updater alone: the built
// updater with the operator's key, alone in an empty game folder, against a
// real web server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install_run.h"
#include "program_harness.h"
#include "publish_version.h"
#include "snapshot.h"
#include "text.h"

namespace {

// The files an installation at 1.03 holds, beside the updater's folder.
const char kInstalledFiles[] =
    "CDTitles/A.png\n"
    "CDTitles/B.png\n"
    "Data/data_version.bin\n"
    "Data/readme.txt\n"
    "Program/Korvanth.exe\n"
    "Songs/Pack/Song/Song.kv\n"
    "Songs/Pack/Song/Song.mp3\n"
    "Updater/korvanth-updater.exe\n"
    "Updater/readme.txt\n";

// Three signed versions, each a new executable, the second a new chart too,
// and a game folder holding nothing but the updater's.
struct InstallTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    remove_tree(dir + "/install/Data");
    std::string key = std::string(KORVANTH_TEST_KEYS) + "/operator.key";
    std::string staging = dir + "/staging";
    for (int v = 1; v <= 3; ++v) {
      write_file(staging + "/Program/Korvanth.exe", executable_of(v));
      if (v == 1) {
        write_file(staging + "/CDTitles/A.png", "a");
        write_file(staging + "/Songs/Pack/Song/Song.mp3", song());
        write_file(staging + "/Songs/Pack/Song/Song.kv", "chart 1");
      }
      if (v == 2) {
        write_file(staging + "/Songs/Pack/Song/Song.kv", "chart 2");
        write_file(staging + "/Data/readme.txt", "read me");
      }
      if (v == 3) write_file(staging + "/CDTitles/B.png", "b");
      publish_result result = add_version(dir + "/www", staging, key);
      ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
      remove_tree(staging);
    }
  }

  static std::string executable_of(int v) { return std::to_string(v) + binary_bytes(8); }
  static std::string song() { return binary_bytes(4 * 1024); }  // 1 MiB

  void expect_installed() {
    EXPECT_EQ(kInstalledFiles, list_files(dir + "/install"));
    EXPECT_TRUE(executable_of(3) == read_file(dir + "/install/Program/Korvanth.exe"));
    EXPECT_TRUE(song() == read_file(dir + "/install/Songs/Pack/Song/Song.mp3"));
    EXPECT_EQ("chart 2", read_file(dir + "/install/Songs/Pack/Song/Song.kv"));
    EXPECT_EQ("read me", read_file(dir + "/install/Data/readme.txt"));
    EXPECT_EQ("1.03", read_file(dir + kRecord));
  }

  void expect_nothing_installed() {
    EXPECT_EQ("Updater/korvanth-updater.exe\nUpdater/readme.txt\n", list_files(dir + "/install"));
  }
};

TEST_P(InstallTest, InstallsEachFileOfTheServersVersionOnce) {
  serve();
  program_run run = run_updater("", "--install");
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_NE(std::string::npos, run.out.find("\nInstalling update 1.03: 6 files, 1.0 MiB, into "))
      << run.out;
  std::string folder = GetParam().windows ? "Z:" + replace(dir, "/", "\\") + "\\install" : dir + "/install";
  EXPECT_NE(std::string::npos, run.out.find(" MiB, into " + folder + "\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("YOUR GAME IS NOW UP TO DATE!!!\n\n\n")) << run.out;
  expect_installed();
  for (std::string path : {"1.03/Korvanth.exe", "1.01/CDTitles/A.png", "1.03/CDTitles/B.png",
                           "1.01/Songs/Song/Song.mp3", "1.02/Songs/Song/Song.kv",
                           "1.02/others_files/readme.txt"})
    EXPECT_EQ(1u, count_requests("/game_data/" + path)) << path;
  for (std::string superseded : {"1.01/Korvanth.exe", "1.02/Korvanth.exe", "1.01/Songs/Song/Song.kv"})
    EXPECT_EQ(0u, count_requests("/game_data/" + superseded)) << superseded;

  // Where the game is installed, --install checks it as --verify does.
  program_run again = run_updater("", "--install");
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_NE(std::string::npos, again.out.find("All 6 files are whole.")) << again.out;
}

TEST_P(InstallTest, AStoppedInstallGoesOnFromWhereItStopped) {
  serve_slowly("1.01/Songs/Song/Song.mp3");
  const std::string song_folder = dir + "/install/Songs/Pack/Song";
  ASSERT_TRUE(start_updater_in_background("--install"));
  // The song below its folder as a temporary, or a partial download that a
  // later run resumes, and the small files in place.
  bool downloading = wait_until([&] {
    return path_exists(song_folder) && list_files(song_folder).find(".Song.mp3.") == 0 &&
           path_exists(dir + "/install/CDTitles/A.png") &&
           path_exists(dir + "/install/Program/Korvanth.exe");
  });
  ASSERT_EQ("", kill_updater());
  ASSERT_TRUE(downloading) << "the download never started";
  EXPECT_FALSE(path_exists(dir + kRecord));

  serve();
  program_run rerun = run_updater("", "--install");
  EXPECT_EQ(0, rerun.status) << rerun.err;
  expect_installed();
  // What had arrived whole before the stop is not fetched again, and no
  // temporary is left (the list of files above is exact).
  EXPECT_EQ(0u, count_requests("/game_data/1.01/CDTitles/A.png"));
  EXPECT_EQ(0u, count_requests("/game_data/1.03/Korvanth.exe"));
}

TEST_P(InstallTest, WhatCannotBeInstalledChangesNothing) {
  // A server without a snapshot cannot say what a game holds.
  std::string snapshot = dir + "/www/game_data/" + get_snapshot_path(103);
  std::string kept = read_file(snapshot);
  remove_tree(snapshot);
  remove_tree(snapshot + ".minisig");
  serve();
  program_run no_snapshot = run_updater("", "--install");
  EXPECT_EQ(1, no_snapshot.status);
  EXPECT_NE(std::string::npos, no_snapshot.err.find("publishes no snapshot of update 1.03, so it "
                                                    "cannot install the game"))
      << no_snapshot.err;
  expect_nothing_installed();
  write_file(snapshot, kept);

  // The plain run on a folder without a game says how to install one.
  program_run plain = run_updater();
  EXPECT_EQ(1, plain.status);
  EXPECT_NE(std::string::npos, plain.err.find(kInstallHint)) << plain.err;
  expect_nothing_installed();
}

// A disk without room for the game: the install stops before the first file.
TEST_P(InstallTest, ADiskWithoutRoomStopsItBeforeTheFirstFile) {
  std::string updater = read_file(program);
  std::string game = dir + "/install";
  remove_tree(game);
  if (!mount_small_disk(game, static_cast<int>(updater.size() / 1024) + 512))
    GTEST_SKIP() << "this machine does not allow mounting a small disk";
  write_file(program, updater);
  ASSERT_EQ(0, chmod(program.c_str(), 0755));
  write_file(game + "/Updater/readme.txt", "the updater's folder");
  serve();
  program_run run = run_updater("", "--install");
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("MiB free, and the game needs 1.0 MiB")) << run.err;
  expect_nothing_installed();
}

INSTANTIATE_TEST_SUITE_P(Builds, InstallTest, testing::Values(kSignedBuild, kWindowsSignedBuild),
                         name_build);

// The updater works on the folder above its own, whichever folder it was
// started from and however its path was written.
struct StartedElsewhereTest : ProgramTest {};

TEST_P(StartedElsewhereTest, UpdatesTheSameInstallation) {
  publish("actual_version.txt", "1.01");
  publish("1.01/1.01_cdtitles.txt", "Label\n");
  publish("1.01/CDTitles/Label.png", "label");
  serve();
  struct place {
    const char* what;
    std::string folder;
    std::string program_as_typed;
  };
  std::string other = dir + "/elsewhere";
  write_file(other + "/keep", "");
  const std::vector<place> places = {
      {"the installation's root", dir + "/install", "Updater/korvanth-updater.exe"},
      {"another folder, by the full path", other, program},
  };
  for (const place& p : places) {
    SCOPED_TRACE(p.what);
    write_file(dir + kRecord, "1.00");
    remove_tree(dir + "/install/CDTitles");
    run_from = p.folder;
    start = GetParam().windows ? wine_command(p.program_as_typed) : quote(p.program_as_typed);
    program_run run = run_updater();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("label", read_file(dir + "/install/CDTitles/Label.png"));
    EXPECT_EQ("1.01", read_file(dir + kRecord));
    EXPECT_EQ("keep\n", list_files(other));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, StartedElsewhereTest, testing::Values(kNativeBuild, kWindowsBuild),
                         name_build);

}  // namespace
