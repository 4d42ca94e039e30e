// The built updater against a server caught while the operator is still
// copying a new version up, straight from the origin and through a caching
// edge: it never records a version of which it did not receive every file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "nginx_edge.h"
#include "program_harness.h"
#include "publish_version.h"

namespace {

// Three versions published and signed by the operator's tool, and an
// installation at 1.02.
struct UploadUnderWayTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    std::string key = std::string(KORVANTH_TEST_KEYS) + "/operator.key";
    for (int v = 1; v <= 3; ++v) {
      std::string staging = dir + "/staging";
      write_file(staging + "/Program/Korvanth.exe", executable_of(v));
      write_file(staging + "/CDTitles/Label " + std::to_string(v) + ".png", binary_bytes(v));
      if (v == 3) write_file(staging + "/Songs/Pack/Song C/Song C.mp3", binary_bytes(40));
      publish_result result = add_version(dir + "/www", staging, key);
      ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
      remove_tree(staging);
    }
    write_file(dir + kRecord, "1.02");
  }

  static std::string executable_of(int v) { return std::to_string(v) + binary_bytes(16); }

  // Takes `path` below game_data off the server, as if not yet copied up.
  void hold_back(std::string path) {
    std::string from = dir + "/www/game_data/" + path;
    std::string to = dir + "/held/" + path;
    ASSERT_EQ(0, std::system(("mkdir -p " + quote(to.substr(0, to.rfind('/')))).c_str()));
    ASSERT_EQ(0, std::rename(from.c_str(), to.c_str())) << from;
    held.push_back(path);
  }

  // Puts everything held back in place again: the upload has finished.
  void finish_upload() {
    for (const std::string& path : held) {
      std::string from = dir + "/held/" + path;
      std::string to = dir + "/www/game_data/" + path;
      ASSERT_EQ(0, std::rename(from.c_str(), to.c_str())) << from;
    }
    held.clear();
  }

  void expect_stopped_at_1_02(const program_run& run) {
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("1.02", read_file(dir + kRecord));
    EXPECT_EQ(std::string::npos, run.out.find("NOW UP TO DATE")) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("The server does not hold all of update 1.03 yet."))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("Run the updater again later")) << run.err;
    EXPECT_FALSE(path_exists(dir + "/install/Program/Korvanth.exe"));
  }

  void expect_1_03_installed(const program_run& run) {
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("YOUR GAME IS NOW UP TO DATE!!!")) << run.out;
    EXPECT_EQ("1.03", read_file(dir + kRecord));
    // Compared as a whole: a difference in binary bodies is no help to read.
    EXPECT_TRUE(executable_of(3) == read_file(dir + "/install/Program/Korvanth.exe"));
    EXPECT_TRUE(binary_bytes(3) == read_file(dir + "/install/CDTitles/Label 3.png"));
    EXPECT_TRUE(binary_bytes(40) == read_file(dir + "/install/Songs/Pack/Song C/Song C.mp3"));
  }

  std::vector<std::string> held;
};

// What a player at 1.02 meets at each stage of an upload of 1.03 that puts
// actual_version.txt up first, and once the upload is done.
TEST_P(UploadUnderWayTest, NoStageOfAnUploadIsRecorded) {
  struct stage {
    const char* what;
    std::vector<std::string> not_yet_there;
  };
  const std::vector<stage> stages = {
      {"1.03's folder not there at all", {"1.03"}},
      {"its manifests, index and snapshot there, its files not yet",
       {"1.03/Korvanth.exe", "1.03/CDTitles", "1.03/Songs"}},
      {"everything there but the executable", {"1.03/Korvanth.exe"}},
  };
  serve();
  for (const stage& s : stages) {
    SCOPED_TRACE(s.what);
    for (const std::string& path : s.not_yet_there) hold_back(path);
    program_run run = run_updater();
    expect_stopped_at_1_02(run);
    finish_upload();
  }
  expect_1_03_installed(run_updater());
}

INSTANTIATE_TEST_SUITE_P(Builds, UploadUnderWayTest,
                         testing::Values(kNativeBuild, kWindowsBuild, kSignedBuild,
                                         kWindowsSignedBuild),
                         name_build);

// A player behind a caching edge: the edge keeps the new actual_version.txt
// while the origin still lacks a file of the version, and answers from its
// cache on the next run too.
struct EdgeCacheTest : UploadUnderWayTest {
  void TearDown() override {
    stop_nginx_edge(edge);
    UploadUnderWayTest::TearDown();
  }
  nginx_edge edge;
};

TEST_P(EdgeCacheTest, AnEdgeAheadOfItsOriginRecordsNothingUntilTheOriginIsWhole) {
  serve();
  edge = start_nginx_edge(server.port);
  ASSERT_GT(edge.pid, 0) << edge.error;
  via_port = edge.port;

  hold_back("1.03/Korvanth.exe");
  expect_stopped_at_1_02(run_updater());
  finish_upload();
  size_t first_run = read_edge_log(edge).size();
  expect_1_03_installed(run_updater());
  std::string second_run = read_edge_log(edge).substr(first_run);
  EXPECT_NE(std::string::npos, second_run.find("/game_data/actual_version.txt HIT\n")) << second_run;
  EXPECT_NE(std::string::npos, second_run.find("/game_data/1.03/Korvanth.exe MISS\n")) << second_run;
}

INSTANTIATE_TEST_SUITE_P(Builds, EdgeCacheTest, testing::Values(kNativeBuild), name_build);

// A tree made by hand, without indexes, keeps its old reading: a song the
// manifest names but the server lacks is listed and skipped, and a song
// missing one kind of file gets the others.
struct HandMadeTreeTest : ProgramTest {};

TEST_P(HandMadeTreeTest, AMissingSongIsListedAsNotFound) {
  publish("actual_version.txt", "1.01");
  publish("1.01/1.01_songs.txt", "Song A\nPack\nSong B\nPack\n");
  publish("1.01/Songs/Song A/Song A.mp3", binary_bytes(4));
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("New songs added:\n\nSong A\n\nNot found on the server:\n\nSong B\n"))
      << run.out;
  EXPECT_EQ(binary_bytes(4), read_file(dir + "/install/Songs/Pack/Song A/Song A.mp3"));
  EXPECT_EQ("1.01", read_file(dir + kRecord));
}

INSTANTIATE_TEST_SUITE_P(Builds, HandMadeTreeTest, testing::Values(kNativeBuild, kWindowsBuild),
                         name_build);

}  // namespace
