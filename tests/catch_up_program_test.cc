// The built updater for a player many versions behind, against versions the
// operator's tool published with snapshots: each file is fetched once, a
// stopped run and a rerun end alike, and --verify repairs what differs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apache_server.h"
#include "program_harness.h"
#include "publish_version.h"
#include "snapshot.h"
#include "temp_dir.h"
#include "text.h"
#include "update_run.h"
#include "verify_run.h"
#include "version_index.h"
#include "version_text.h"

namespace {

// Ten versions published and signed by the operator's tool, each bringing a
// new executable and a CD title of its own, for a player at 1.00.
struct CatchUpTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    std::string key = std::string(KORVANTH_TEST_KEYS) + "/operator.key";
    for (int v = 1; v <= 10; ++v) {
      std::string staging = dir + "/staging" + std::to_string(v);
      write_file(staging + "/Program/Korvanth.exe", executable_of(v));
      write_file(staging + "/CDTitles/Label " + std::to_string(v) + ".png", "label " + std::to_string(v));
      publish_result result = add_version(dir + "/www", staging, key);
      ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
      remove_tree(staging);
    }
  }

  static std::string executable_of(int v) { return std::to_string(v) + binary_bytes(64); }

  std::string snapshot_file() { return dir + "/www/game_data/" + get_snapshot_path(110); }

  // The installation back at 1.00, as before the first run.
  void uninstall() {
    remove_tree(dir + "/install/Program");
    remove_tree(dir + "/install/CDTitles");
    write_file(dir + kRecord, "1.00");
  }

  void expect_installed() {
    std::string expected = "CDTitles/Label 1.png\nCDTitles/Label 10.png\n";
    for (int v = 2; v <= 9; ++v) expected += "CDTitles/Label " + std::to_string(v) + ".png\n";
    EXPECT_EQ(expected +
                  "Data/data_version.bin\nProgram/Korvanth.exe\nUpdater/korvanth-updater.exe\n"
                  "Updater/readme.txt\n",
              list_files(dir + "/install"));
    EXPECT_EQ(executable_of(10), read_file(dir + "/install/Program/Korvanth.exe"));
    EXPECT_EQ("label 7", read_file(dir + "/install/CDTitles/Label 7.png"));
    EXPECT_EQ("1.10", read_file(dir + kRecord));
  }
};

TEST_P(CatchUpTest, EachFileIsFetchedOnceAndTheConsoleReadsTheSame) {
  // The tree as it was before snapshots: every version's executable arrives.
  std::string snapshot = read_file(snapshot_file());
  remove_tree(snapshot_file());
  serve();
  program_run before = run_updater();
  ASSERT_EQ(0, before.status) << before.err;
  EXPECT_EQ(10u, count_requests("/Korvanth.exe"));
  expect_installed();

  write_file(snapshot_file(), snapshot);
  uninstall();
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_EQ(before.out, run.out);
  EXPECT_EQ(1u, count_requests("/Korvanth.exe"));
  EXPECT_EQ(1u, count_requests("/game_data/1.1/Korvanth.exe"));
  // Each text is asked for once, though most are asked for ahead: the
  // snapshot with the first version's index, each later index with the
  // manifests of the version before.
  std::vector<std::string> texts = {get_snapshot_path(110), get_snapshot_signature_path(110)};
  for (long long v = 101; v <= 110; ++v) {
    texts.push_back(get_index_path(v));
    texts.push_back(get_signature_path(v));
  }
  for (const std::string& path : texts) EXPECT_EQ(1u, count_requests("/game_data/" + path)) << path;
  // The next version's index is asked for before this version's files.
  for (int v = 1; v < 10; ++v) {
    long long next_index = find_request_start(server, "/game_data/" + get_index_path(101 + v));
    long long label =
        find_request_start(server, "/game_data/" + format_version(100 + v) + "/CDTitles/Label%20" +
                                       std::to_string(v) + ".png");
    EXPECT_NE(-1, next_index) << "version " << v;
    EXPECT_LT(next_index, label) << "version " << v;
  }
  expect_installed();
}

TEST_P(CatchUpTest, AStopMidwayAndARerunEndInTheSameInstallation) {
  serve("Redirect 503 \"/game_data/1.05/CDTitles/Label 5.png\"\n");
  program_run first = run_updater();
  EXPECT_EQ(1, first.status);
  // 1.01 to 1.04 left their executable to 1.10, which the run did not reach:
  // none of them is whole, so none is recorded.
  EXPECT_EQ("1.00", read_file(dir + kRecord));
  EXPECT_NE(std::string::npos, first.err.find("No update was completed")) << first.err;
  EXPECT_EQ(0u, count_requests("/Korvanth.exe"));

  serve();
  program_run second = run_updater();
  EXPECT_EQ(0, second.status) << second.err;
  EXPECT_EQ(1u, count_requests("/game_data/1.1/Korvanth.exe"));
  // What the first run put in place whole is not fetched again.
  EXPECT_EQ(0u, count_requests("/game_data/1.01/CDTitles/Label%201.png"));
  expect_installed();

  // A tampered snapshot is not used: it could only have spared fetches, and
  // each version's files are fetched and checked against its signed index.
  write_file(snapshot_file(), replace(read_file(snapshot_file()), " 1.1 Korvanth.exe", " 1.09 Korvanth.exe"));
  uninstall();
  serve();
  program_run tampered = run_updater();
  EXPECT_EQ(0, tampered.status) << tampered.err;
  EXPECT_NE(std::string::npos, tampered.err.find("the snapshot of update 1.10 is not vouched for"))
      << tampered.err;
  EXPECT_EQ(10u, count_requests("/Korvanth.exe"));
  expect_installed();
}

TEST_P(CatchUpTest, VerifyRepairsWhatDiffersAndLeavesThePlayersFilesAlone) {
  serve();
  ASSERT_EQ(0, run_updater().status);
  std::string exe = dir + "/install/Program/Korvanth.exe";
  std::string changed = read_file(exe);
  changed[100] = static_cast<char>(changed[100] ^ 1);
  write_file(exe, changed);
  write_file(dir + "/install/CDTitles/Label 3.png", "label");
  remove_tree(dir + "/install/CDTitles/Label 5.png");
  write_file(dir + "/install/CDTitles/Mine.png", "the player's own");

  serve();
  program_run verify = run_updater("", "--verify");
  EXPECT_EQ(0, verify.status) << verify.err;
  EXPECT_EQ("", verify.err);
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n" +
                "\nVerifying the 11 files of update 1.10...\n" +
                "\nRepaired:\n\nCDTitles/Label 3.png\nCDTitles/Label 5.png\nProgram/Korvanth.exe\n" +
                "\n3 files repaired.\n\n\n",
            verify.out);
  EXPECT_EQ(1u, count_requests("/game_data/1.1/Korvanth.exe"));
  EXPECT_EQ(1u, count_requests("/game_data/1.03/CDTitles/Label%203.png"));
  EXPECT_EQ(1u, count_requests("/game_data/1.05/CDTitles/Label%205.png"));
  EXPECT_EQ(0u, count_requests("/game_data/1.04/CDTitles/Label%204.png"));
  EXPECT_EQ("the player's own", read_file(dir + "/install/CDTitles/Mine.png"));
  remove_tree(dir + "/install/CDTitles/Mine.png");
  expect_installed();

  serve();
  program_run again = run_updater("", "--verify");
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n" +
                "\nVerifying the 11 files of update 1.10...\n\nAll 11 files are whole.\n\n\n",
            again.out);
  EXPECT_EQ(0u, count_requests(".png"));
  EXPECT_EQ(0u, count_requests("/Korvanth.exe"));
}

TEST_P(ProgramTest, HelpAndVerifyWithoutASnapshot) {
  program_run help = run_updater("", "--help");
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(std::string(kUsage), help.out);

  publish("actual_version.txt", "1.00");
  serve();
  program_run verify = run_updater("", "--verify");
  EXPECT_EQ(0, verify.status) << verify.err;
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n" +
                "\nThe update server publishes no snapshot of update 1.00, so the installation "
                "cannot be verified. Nothing was changed.\n\n\n",
            verify.out);
  // Other arguments are ignored, as they always were; an option the updater
  // does not know (a mistyped --verify) changes nothing and says so.
  program_run other = run_updater("", "something else");
  EXPECT_EQ(0, other.status);
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n\n\n", other.out);
  for (std::string option : {"--verfy", "-h"}) {
    program_run mistyped = run_updater("", option);
    EXPECT_EQ(2, mistyped.status) << option;
    EXPECT_EQ("", mistyped.out);
    EXPECT_EQ("korvanth-updater: unknown option \"" + option + "\"\n\n" + kUsage, mistyped.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, CatchUpTest, testing::Values(kSignedBuild, kWindowsSignedBuild),
                         name_build);

}  // namespace
