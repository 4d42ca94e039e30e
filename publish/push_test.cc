/*
 * Runs the push command end to end with a local folder as DEST: each test builds a published tree
 * with make_tree, pushes it to a fresh temporary folder through run_tool, and compares the exact
 * output and error text with the files and entry_state snapshots left on DEST. Snapshots taken
 * between runs show which files a push wrote again, and that a refused push changed nothing.
 */
#include "push_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "push_test_tree.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(PushToAFolder, CopiesTheTreeAndLaterOnlyWhatIsNew) {
  std::string root = make_tree();
  std::string dest = make_temp_dir();
  // A mode check allows is not the mode published.
  ASSERT_EQ(chmod((root + "/game_data/1.02/Korvanth.exe").c_str(), 0664), 0);

  // A fresh DEST: the heading says "(no version yet)", both version folders are copied whole, then
  // the 4-byte version file holding "1.02".
  tool_run first = run_tool({"push", root, dest});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, "pushing " + root + "/game_data at version 1.02 to " + dest +
                           " (no version yet)\ncopied:\n" +
                           describe_folder(root, "1.01") + describe_folder(root, "1.02") +
                           "  actual_version.txt: 1 file, 4 bytes\n"
                           "current version on " + dest + ": 1.02\n");
  // This also holds every file on DEST at 0644, so the 0664 set above was not carried over.
  expect_same_tree(root, dest);

  // Taken before the second push: a file rsync wrote again would show a new inode or time even
  // with the same content.
  std::map<std::string, entry_state> pushed = read_states(dest + "/game_data");
  add_files(root, {"CDTitles/New.png"});
  tool_run second = run_tool({"push", root, dest});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "pushing " + root + "/game_data at version 1.03 to " + dest +
                            " (at version 1.02)\ncopied:\n" + describe_folder(root, "1.03") +
                            "  actual_version.txt: 1 file, 4 bytes\n"
                            "current version on " + dest + ": 1.03\n");
  expect_same_tree(root, dest);
  // Nothing of the earlier versions was written again.
  pushed.erase("actual_version.txt");
  EXPECT_EQ(list_changed(pushed, dest + "/game_data"), std::vector<std::string>{});

  // Nothing new: nothing is copied, the current version not even rewritten.
  pushed = read_states(dest + "/game_data");
  tool_run again = run_tool({"push", root, dest});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("nothing was copied: " + dest + " holds every file already\n"),
            std::string::npos)
      << again.out;
  // Even actual_version.txt is untouched, because its copy compares content, not time.
  EXPECT_EQ(list_changed(pushed, dest + "/game_data"), std::vector<std::string>{});
  remove_tree(root);
  remove_tree(dest);
}

TEST(PushToAFolder, ADryRunTellsWhatItWouldCopyAndChangesNothing) {
  std::string root = make_tree();
  std::string dest = make_temp_dir();
  // --dry-run is given before the positional arguments here and after them below; both places are
  // accepted.
  tool_run dry = run_tool({"push", "--dry-run", root, dest});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, "dry run: pushing " + root + "/game_data at version 1.02 to " + dest +
                         " (no version yet)\nwould copy (a dry run: nothing was changed):\n" +
                         describe_folder(root, "1.01") + describe_folder(root, "1.02") +
                         "  actual_version.txt: 1 file, 4 bytes\n"
                         "current version on " + dest + " after a push: 1.02\n");
  // DEST stays empty: its version is fetched into a scratch folder, and both copies ran with
  // --dry-run.
  EXPECT_EQ(list_files(dest), "");

  ASSERT_EQ(run_tool({"push", root, dest}).status, 0);
  add_files(root, {"CDTitles/New.png"});
  std::map<std::string, entry_state> before = read_states(dest);
  dry = run_tool({"push", root, dest, "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("(a dry run: nothing was changed):\n" + describe_folder(root, "1.03") +
                         "  actual_version.txt: 1 file, 4 bytes\n"),
            std::string::npos)
      << dry.out;
  EXPECT_EQ(read_states(dest), before);
  remove_tree(root);
  remove_tree(dest);
}

// One way a push must be refused, DEST left exactly as it was.
struct refusal {
  std::string name;
  // Runs after a first successful push and before the snapshot, so only the refused push is
  // measured.
  std::function<void(std::string root, std::string dest)> prepare;
  std::vector<std::string> options;
  std::string expected;  // the start of the error, after "nothing was pushed: "
};

TEST(PushToAFolder, RefusesAndLeavesDestAsItWas) {
  // Its operator.pub is passed to --key for the case whose versions add_files published unsigned.
  std::string keys = KORVANTH_TEST_KEYS;
  const refusal refusals[] = {
      {"a file changed after indexing",
       [](std::string root, std::string) {
         // Only the start of the message, up to the path, is compared; the rest is the check's own
         // wording.
         write_file(root + "/game_data/1.02/Korvanth.exe", "another program");
       },
       {},
       "korvanth-publish check ROOT finds problems; fix them and push again:\nROOT/game_data/"
       "1.02/Korvanth.exe: "},
      {"a new version without its index",
       [](std::string root, std::string) {
         add_files(root, {"CDTitles/New.png"});
         fs::remove(root + "/game_data/1.03/1.03_index.txt");
       },
       {},
       "korvanth-publish check ROOT finds problems; fix them and push again:\nROOT/game_data/"
       "1.03: has no index though earlier versions have one"},
      {"unsigned versions checked with a key", [](std::string, std::string) {},
       {"--key", keys + "/operator.pub"},
       "korvanth-publish check ROOT --key " + keys + "/operator.pub finds problems"},
      {"DEST ahead of ROOT",
       [](std::string, std::string dest) {
         // A second tree one version on, pushed to DEST, leaves DEST at 1.03 against ROOT's 1.02.
         std::string newer = make_tree();
         add_files(newer, {"CDTitles/New.png"});
         EXPECT_EQ(run_tool({"push", newer, dest}).status, 0);
         remove_tree(newer);
       },
       {},
       "DEST is at version 1.03, ahead of ROOT at 1.02, so pushing would take players back"},
      {"DEST's version unreadable",
       [](std::string, std::string dest) {
         // Not a version, so reading DEST's version fails before anything is copied.
         write_file(dest + "/game_data/actual_version.txt", "latest");
       },
       {},
       "DEST: game_data/actual_version.txt: "},
      {"no DEST",
       [](std::string, std::string dest) { remove_tree(dest); }, {},
       "the current version of DEST cannot be read: rsync failed (exit status 23)"},
  };
  for (const refusal& e : refusals) {
    SCOPED_TRACE(e.name);
    std::string root = make_tree();
    std::string dest = make_temp_dir();
    // A DEST pushed to before, so that a change to any of its files shows.
    ASSERT_EQ(run_tool({"push", root, dest}).status, 0);
    e.prepare(root, dest);
    std::map<std::string, entry_state> before = read_states(dest);
    std::vector<std::string> args = {"push", root, dest};
    args.insert(args.end(), e.options.begin(), e.options.end());
    tool_run refused = run_tool(args);
    // A refusal exits 1 with an empty standard output, because push_tree writes its heading only
    // after every check has passed.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    std::string expected = "nothing was pushed: " + e.expected;
    expected = std::regex_replace(expected, std::regex("ROOT"), root);
    expected = std::regex_replace(expected, std::regex("DEST"), dest);
    // Only the start is compared, as the rest comes from the check or from rsync.
    EXPECT_EQ(refused.err.substr(0, expected.size()), expected) << refused.err;
    EXPECT_EQ(read_states(dest), before);
    remove_tree(root);
    remove_tree(dest);
  }
}

// Nothing on DEST is deleted, so what ROOT lacks stays, and the check after
// the push says so.
TEST(PushToAFolder, ChecksDestAfterThePush) {
  std::string root = make_tree();
  std::string dest = make_temp_dir();
  // A file that no index lists, already on DEST; push never deletes, so it stays after a
  // successful copy.
  write_file(dest + "/game_data/1.01/stray.txt", "left by hand");
  tool_run pushed = run_tool({"push", root, dest});
  // Both copies succeed and the version is written, yet the check of a local DEST afterwards makes
  // the run fail.
  EXPECT_EQ(pushed.status, 1);
  EXPECT_NE(pushed.out.find("current version on " + dest + ": 1.02\n"), std::string::npos);
  EXPECT_EQ(pushed.err, "korvanth-publish check " + dest +
                            " finds problems after the push (files there that " + root +
                            " does not have are never deleted):\n" + dest +
                            "/game_data/1.01/stray.txt: is not listed in the index, so the "
                            "updater never fetches it\n");
  EXPECT_EQ(read_file(dest + "/game_data/1.01/stray.txt"), "left by hand");
  EXPECT_EQ(read_file(dest + "/game_data/actual_version.txt"), "1.02");
  remove_tree(root);
  remove_tree(dest);
}

// A copy that fails half way leaves the players' version as it was, and the
// next push finishes the job.
TEST(PushToAFolder, AFailedCopyLeavesTheCurrentVersionAsItWas) {
  std::string root = make_tree();
  std::string dest = make_temp_dir();
  ASSERT_EQ(run_tool({"push", root, dest}).status, 0);
  add_files(root, {"CDTitles/New.png"});
  // A folder where a file of the new version goes, which rsync does not delete.
  write_file(dest + "/game_data/1.03/1.03_index.txt/in the way", "x");

  // rsync cannot put the new index where a folder stands, so the files copy fails and the version
  // copy never starts.
  tool_run failed = run_tool({"push", root, dest});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "copying the files to " + dest + " failed: rsync failed (exit status 23) "
                        "(rsync said why above); actual_version.txt was left as it was, so "
                        "players still get version 1.02: run push again, which skips the files "
                        "already copied\n");
  // Still 1.02, so players are not sent to 1.03 while it is incomplete.
  EXPECT_EQ(read_file(dest + "/game_data/actual_version.txt"), "1.02");

  // Without the blocker, the next push copies the rest of 1.03 and only then the version file.
  remove_tree(dest + "/game_data/1.03/1.03_index.txt");
  tool_run again = run_tool({"push", root, dest});
  EXPECT_EQ(again.status, 0) << again.err;
  expect_same_tree(root, dest);
  remove_tree(root);
  remove_tree(dest);
}

}  // namespace
