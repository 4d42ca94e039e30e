// The built updater against a tree whose versions carry binary patches: a
// player one or two versions behind fetches the changes of a changed file,
// not the file; a player whose copy is not a patch's base, or a patch that is
// not what its index says, still ends with the right file; the console reads
// as it does without patches; and an updater built before patches installs
// the same tree byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "platform.h"
#include "program_harness.h"
#include "publish_version.h"
#include "staging.h"
#include "temp_dir.h"

namespace {

// Build `v` of a file that starts as `size` random bytes: each build changes
// a block of its own and inserts a few KiB, as a new build of a program does.
std::string build_of(int v, size_t size, unsigned seed) {
  std::string bytes = random_bytes(size, seed);
  for (int b = 2; b <= v; ++b) {
    bytes.replace(static_cast<size_t>(b) * 20000, 4096, random_bytes(4096, seed + 100 + b));
    bytes.insert(bytes.size() / 2, random_bytes(static_cast<size_t>(b) * 1024, seed + 200 + b));
  }
  return bytes;
}

std::string executable_of(int v) { return build_of(v, 300 * 1024, 1); }
std::string archive_of(int v) { return build_of(v, 700 * 1024, 2); }
std::string label_of(int v) { return "label " + std::to_string(v); }

// Versions 1.01 to 1.03, each a new executable, a new large archive and a CD
// title of its own, signed by the operator's tool in two trees: www with
// patches from up to three earlier copies, www-whole with none.
struct PatchProgramTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    write_file(dir + "/www-whole/game_data/actual_version.txt", "1.00");
    for (int v = 1; v <= 3; ++v) {
      std::string staging = dir + "/staging" + std::to_string(v);
      write_file(staging + "/Program/Korvanth.exe", executable_of(v));
      write_file(staging + "/Extras/music.pak", archive_of(v));
      write_file(staging + "/CDTitles/Label " + std::to_string(v) + ".png", label_of(v));
      for (int bases : {3, 0}) {
        publish_options options;
        options.secret_key = std::string(KORVANTH_TEST_KEYS) + "/operator.key";
        options.patch_bases = bases;
        std::ostringstream plan;
        std::string root = dir + (bases ? "/www" : "/www-whole");
        publish_result result = publish_staged(root, scan_staging(staging), options, plan);
        ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
      }
      remove_tree(staging);
    }
  }

  // The installation as version `v` left it.
  void install_version(int v) {
    remove_tree(dir + "/install/Program");
    remove_tree(dir + "/install/Extras");
    remove_tree(dir + "/install/CDTitles");
    write_file(dir + "/install/Program/Korvanth.exe", executable_of(v));
    write_file(dir + "/install/Extras/music.pak", archive_of(v));
    for (int l = 1; l <= v; ++l)
      write_file(dir + "/install/CDTitles/Label " + std::to_string(l) + ".png", label_of(l));
    write_file(dir + kRecord, "1.0" + std::to_string(v));
  }

  void expect_installed() {
    EXPECT_TRUE(read_file(dir + "/install/Program/Korvanth.exe") == executable_of(3));
    EXPECT_TRUE(read_file(dir + "/install/Extras/music.pak") == archive_of(3));
    EXPECT_EQ(label_of(3), read_file(dir + "/install/CDTitles/Label 3.png"));
    EXPECT_EQ("1.03", read_file(dir + kRecord));
    EXPECT_EQ("Korvanth.exe\n", list_files(dir + "/install/Program")) << "no temporary is left";
    EXPECT_EQ("music.pak\n", list_files(dir + "/install/Extras")) << "no temporary is left";
  }

  // How many requests the access log shows whose path contains `part`.
  size_t count_asked(std::string part) {
    std::string log = read_access_log(server);
    size_t count = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
    return count;
  }

  // Serves the tree without patches in place of the one with.
  void serve_without_patches() {
    ASSERT_EQ("", move_file(dir + "/www", dir + "/www-patched"));
    ASSERT_EQ("", move_file(dir + "/www-whole", dir + "/www"));
    serve();
  }
};

const char kWholeExecutable[] = "/game_data/1.03/Korvanth.exe HTTP/";
const char kWholeArchive[] = "/game_data/1.03/others_files/music.pak HTTP/";

TEST_P(PatchProgramTest, APlayerBehindFetchesTheChangesAndReadsTheSame) {
  for (int behind : {1, 2}) {
    SCOPED_TRACE(std::to_string(behind) + " versions behind");
    install_version(3 - behind);
    serve();
    program_run run = run_updater();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(0u, count_asked(kWholeExecutable));
    EXPECT_EQ(0u, count_asked(kWholeArchive));
    EXPECT_EQ(0u, count_asked("Korvanth.exe HTTP/") + count_asked("music.pak HTTP/"))
        << "no version's whole copy: " << read_access_log(server);
    EXPECT_EQ(2u, count_asked("/game_data/1.03/patches/"));
    expect_installed();

    install_version(3 - behind);
    serve_without_patches();
    program_run whole = run_updater();
    ASSERT_EQ(0, whole.status) << whole.err;
    EXPECT_EQ(run.out, whole.out);
    EXPECT_EQ(1u, count_asked(kWholeExecutable));
    expect_installed();
    ASSERT_EQ("", move_file(dir + "/www", dir + "/www-whole"));
    ASSERT_EQ("", move_file(dir + "/www-patched", dir + "/www"));
  }
}

TEST_P(PatchProgramTest, AnotherCopyOrABadPatchEndsWithTheWholeFile) {
  // The installed executable changed by one byte: no patch is for it.
  install_version(2);
  std::string changed = executable_of(2);
  changed[1000] ^= 1;
  write_file(dir + "/install/Program/Korvanth.exe", changed);
  serve();
  program_run run = run_updater();
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(1u, count_asked(kWholeExecutable));
  EXPECT_EQ(0u, count_asked(kWholeArchive));
  expect_installed();

  // Every patch on the server damaged: each is fetched, found wrong and
  // given up for its whole file.
  std::string listing = list_files(dir + "/www/game_data/1.03/patches");
  std::istringstream names(listing);
  for (std::string name; std::getline(names, name);) {
    std::string path = dir + "/www/game_data/1.03/patches/" + name;
    std::string bytes = read_file(path);
    bytes[bytes.size() / 2] ^= 1;
    write_file(path, bytes);
  }
  install_version(2);
  serve();
  program_run damaged = run_updater();
  EXPECT_EQ(0, damaged.status) << damaged.err;
  EXPECT_EQ(run.out, damaged.out);
  EXPECT_EQ(2u, count_asked("/game_data/1.03/patches/"));
  EXPECT_EQ(1u, count_asked(kWholeExecutable));
  EXPECT_EQ(1u, count_asked(kWholeArchive));
  expect_installed();
}

TEST_P(PatchProgramTest, VerifyRepairsAChangedFileWithAPatch) {
  install_version(3);
  // A copy the player still holds from the version before: a patch's base.
  write_file(dir + "/install/Extras/music.pak", archive_of(2));
  serve();
  program_run run = run_updater("", "--verify");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0u, count_asked(kWholeArchive));
  EXPECT_EQ(1u, count_asked("/game_data/1.03/patches/others_files/music.pak."));
  expect_installed();
}

INSTANTIATE_TEST_SUITE_P(Builds, PatchProgramTest, testing::Values(kSignedBuild, kWindowsSignedBuild),
                         [](const testing::TestParamInfo<updater_build>& info) { return info.param.name; });

// The same tree for players whose updater was built before patches.
struct OldUpdaterTest : PatchProgramTest {};

TEST_P(OldUpdaterTest, InstallsATreeWithPatchesByteForByte) {
  for (int from : {0, 2}) {
    SCOPED_TRACE("from 1.0" + std::to_string(from));
    if (from == 0) {
      remove_tree(dir + "/install/Program");
      write_file(dir + kRecord, "1.00");
    } else {
      install_version(from);
    }
    serve();
    program_run run = run_updater();
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ(0u, count_asked("/patches/"));
    expect_installed();
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, OldUpdaterTest, testing::Values(kReferenceSignedBuild),
                         [](const testing::TestParamInfo<updater_build>& info) { return info.param.name; });

}  // namespace
