// The operator changes signing keys the way the README says: a version
// signed with the old key brings an updater built with the new one, and the
// versions after it are signed with the new key. A player whose updater has
// the old key and who is several versions behind must still get there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>

#include "program_harness.h"
#include "publish_version.h"
#include "staging.h"

namespace {

struct KeyChangeTest : ProgramTest {
  // The same build of the updater as the parameter's, with the new key.
  std::string next_key_program() {
    return GetParam().windows
               ? std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/korvanth-updater-next-key.exe"
               : std::string(KORVANTH_NEXT_KEY_BINARY);
  }

  // Publishes `staging` as the next version, signed with tests/keys/KEY.key.
  void publish_signed(std::string staging, std::string key, bool new_key) {
    publish_options options;
    options.secret_key = std::string(KORVANTH_TEST_KEYS) + "/" + key + ".key";
    options.new_key_allowed = new_key;
    std::ostringstream plan;
    publish_result result = publish_staged(dir + "/www", scan_staging(staging), options, plan);
    ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
    remove_tree(staging);
  }
};

TEST_P(KeyChangeTest, APlayerBehindTheChangeOfKeysGetsThereInTwoRuns) {
  std::string next_key_bytes = read_file(next_key_program());

  write_file(dir + "/staging/CDTitles/One.png", "one");
  publish_signed(dir + "/staging", "operator", false);
  write_file(dir + "/staging/Updater/korvanth-updater.exe", next_key_bytes);
  publish_signed(dir + "/staging", "operator", false);
  write_file(dir + "/staging/CDTitles/Three.png", "three");
  publish_signed(dir + "/staging", "stranger", true);
  write_file(dir + "/staging/CDTitles/Four.png", "four");
  publish_signed(dir + "/staging", "stranger", false);
  ASSERT_FALSE(HasFatalFailure());
  serve();

  // The snapshot of 1.04 is the new key's: the old updater does without it,
  // reaches its successor in 1.02, and stops at the first version of the new
  // key, telling the player that another run will do.
  program_run first = run_updater();
  EXPECT_EQ(1, first.status);
  EXPECT_EQ("1.02", read_file(dir + kRecord));
  EXPECT_TRUE(read_file(program) == next_key_bytes);
  EXPECT_EQ("one", read_file(dir + "/install/CDTitles/One.png"));
  EXPECT_NE(std::string::npos, first.err.find("the snapshot of update 1.04 is not vouched for"))
      << first.err;
  EXPECT_NE(std::string::npos, first.err.find("The updater itself was updated during this run"))
      << first.err;
  EXPECT_NE(std::string::npos, first.err.find("Run the updater again to continue from there."))
      << first.err;
  EXPECT_EQ(std::string::npos, first.err.find("tell them")) << first.err;

  program_run second = run_updater();
  EXPECT_EQ(0, second.status) << second.err;
  EXPECT_EQ("1.04", read_file(dir + kRecord));
  EXPECT_EQ("three", read_file(dir + "/install/CDTitles/Three.png"));
  EXPECT_EQ("four", read_file(dir + "/install/CDTitles/Four.png"));
}

INSTANTIATE_TEST_SUITE_P(Builds, KeyChangeTest, testing::Values(kSignedBuild, kWindowsSignedBuild),
                         name_build);

}  // namespace
