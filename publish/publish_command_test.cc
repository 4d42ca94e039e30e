/*
 * Runs the publish command line end to end through run_tool and checks exit statuses together with
 * the exact text on each stream. Misuse must give status 2 and usage on the error stream. Help
 * must give status 0 with usage on the output stream. Publishing and checking must give 0 when
 * done and 1 when refused. Further cases cover a CD title that Windows treats as a device, and
 * signing: indexes written for a version that has none, signatures checked with the right and
 * wrong keys, and a failed signing that publishes nothing.
 */
#include "publish_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "temp_dir.h"
#include "tool_run.h"

namespace {

TEST(PublishCommand, ExitsTwoOnWrongUseAndZeroOnHelp) {
  // Covers a missing command, wrong counts of positional arguments, bad versions, options without
  // a value or given twice, and options or flags that a command does not take.
  const std::vector<std::vector<std::string>> misuses = {
      {}, {"publish"}, {"init"}, {"init", "r", "1.00", "extra"}, {"init", "r", "1.005"},
      {"init", "r", "-1"}, {"init", "r", "1000"}, {"add", "r"}, {"check"}, {"check", "a", "b"},
      {"add", "r", "s", "--sign"}, {"add", "r", "--sign", "k"},
      {"add", "r", "s", "--sign", "k", "--sign", "k"}, {"add", "r", "s", "--key", "k"},
      {"index"}, {"index", "r", "s"}, {"index", "r", "--sign", ""},
      {"index", "r", "--signature", "k"}, {"check", "r", "--key"}, {"check", "r", "--sign", "k"},
      {"push"}, {"push", "r"}, {"push", "r", "d", "e"}, {"push", "r", "d", "--sign", "k"},
      {"push", "r", "d", "--dry-run", "--dry-run"}, {"push", "r", "d", "--key"},
      {"check", "r", "--dry-run"}, {"add", "r", "b", "--since"},
      {"add", "r", "b", "--since", "o", "--since", "o"}, {"add", "r", "b", "--new-key", "--new-key"},
      {"add", "r", "--since", "o"}, {"index", "r", "--unsigned"}, {"check", "r", "--new-key"}};
  for (const auto& args : misuses) {
    tool_run result = run_tool(args);
    EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
    // Every misuse prints the usage after its reason, on the error stream only.
    EXPECT_NE(result.err.find("usage: korvanth-publish"), std::string::npos);
    // Nothing goes to the output stream, so a script that reads the output sees no partial result.
    EXPECT_EQ(result.out, "");
  }
  // A help flag after other arguments, as in "check x --help", still gives help instead of running
  // the command.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"init", "--help"}, {"add", "-h"}, {"index", "--help"},
           {"check", "x", "--help"}, {"push", "--help"}}) {
    tool_run result = run_tool(args);
    EXPECT_EQ(result.status, 0) << testing::PrintToString(args);
    EXPECT_NE(result.out.find("usage: korvanth-publish"), std::string::npos);
    EXPECT_EQ(result.err, "");
  }
  // The add help must list the staging layout and the build files, not just the command line.
  EXPECT_NE(run_tool({"add", "--help"}).out.find("Songs/PACK/NAME/NAME + .mp3"), std::string::npos);
  EXPECT_NE(run_tool({"add", "--help"}).out.find("builds: Data/data_version.bin, Updater ("),
            std::string::npos);
  EXPECT_NE(run_tool({"--help"}).out.find("  index ROOT [--sign SECRET_KEY]"), std::string::npos);
  EXPECT_NE(run_tool({"index", "--help"}).out.find("1.02/1.02_index.txt.minisig"), std::string::npos);
  EXPECT_NE(run_tool({"--help"}).out.find("  push ROOT DEST [--key PUBLIC_KEY] [--dry-run]\n"),
            std::string::npos);
  EXPECT_NE(run_tool({"push", "-h"}).out.find("rsync://HOST[:PORT]/MODULE/PATH"), std::string::npos);
}

TEST(PublishCommand, PublishesAndChecksWithTheRightStatuses) {
  std::string root = make_temp_dir();
  std::string staging = make_temp_dir();

  // Starting at 1.09 makes the next version 1.10, which tests the folder name below.
  tool_run init = run_tool({"init", root, "1.09"});
  EXPECT_EQ(init.status, 0) << init.err;
  EXPECT_EQ(read_file(root + "/game_data/actual_version.txt"), "1.09");
  // A second init on a started tree is refused with status 1, not treated as misuse.
  EXPECT_EQ(run_tool({"init", root}).status, 1);

  tool_run empty = run_tool({"add", root, staging});
  EXPECT_EQ(empty.status, 1);
  // An empty staging folder is refused before any version is written.
  EXPECT_EQ(empty.err, "nothing was published:\n" + staging + ": holds nothing to publish\n");

  write_file(staging + "/Songs/Pack/Song/Song.mp3", "mp3");
  tool_run add = run_tool({"add", root, staging});
  EXPECT_EQ(add.status, 0) << add.err;
  // Version 1.10 lives in folder "1.1" and its files are named with "1.1". The version itself is
  // printed as "1.10".
  EXPECT_EQ(add.out, "publishing version 1.10 from " + staging + ":\n" +
                         "  1.1_songs.txt: 1 entry, 1 file, 3 bytes\n" +
                         "  in all: 1 file, 3 bytes\n" +
                         "published version 1.10 in " + root + "/game_data/1.1\n" +
                         "  1.1_index.txt: written, not signed\n" +
                         "  1.1_snapshot.txt: written, not signed\n" + "current version: 1.10\n");

  tool_run check = run_tool({"check", root});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "ok: version folders 1.1 to 1.1 (1 with an index, 1 with a snapshot), current version 1.10\n");

  // The CRLF list is 12 bytes, against the 10 recorded in the index; the two extra bytes are the
  // carriage returns. So check reports both the carriage return and the size.
  write_file(root + "/game_data/1.1/1.1_songs.txt", "Song\r\nPack\r\n");
  check = run_tool({"check", root});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, root + "/game_data/1.1/1.1_songs.txt: holds a carriage return\n" +
                           root + "/game_data/1.1/1.1_songs.txt: holds 12 bytes, the index says " +
                           "10, so the updater refuses it\n" +
                           "2 problems (version folders 1.1 to 1.1 (1 with an index, 1 with a snapshot), current " +
                           "version 1.10)\n");
  remove_tree(root);
  remove_tree(staging);
}

// Windows takes "COM¹" (COM and a superscript one) for a device, so every
// updater skips such a CD title: add must not publish it, and check must
// report it where a tree holds it anyway.
TEST(PublishCommand, RefusesACdTitleWindowsTakesForADevice) {
  const std::string device = "COM\xC2\xB9";
  const std::string refusal = "Windows reserves the name " + device + " for a device";
  std::string root = make_temp_dir();
  std::string staging = make_temp_dir();
  // Started at the default 1.00, so a refused add must leave actual_version.txt unchanged.
  ASSERT_EQ(run_tool({"init", root}).status, 0);

  write_file(staging + "/CDTitles/Logo.png", "png");
  write_file(staging + "/CDTitles/" + device + ".png", "png");
  tool_run add = run_tool({"add", root, staging});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(add.out, "");
  // The whole add is refused because of one bad file, even though Logo.png is fine.
  EXPECT_EQ(add.err, "nothing was published:\n" + staging + "/CDTitles/" + device + ".png: " +
                         refusal + "\n");
  EXPECT_EQ(read_file(root + "/game_data/actual_version.txt"), "1.00");
  // No folder for 1.01 is left behind by the refusal.
  EXPECT_FALSE(path_exists(root + "/game_data/1.01"));

  // The same title put on a server by hand.
  std::string by_hand = make_temp_dir();
  // A tree written without the tool, with no index, to show that check reads the titles list
  // itself.
  write_file(by_hand + "/game_data/actual_version.txt", "1.01");
  write_file(by_hand + "/game_data/1.01/1.01_cdtitles.txt", "Logo\n" + device + "\n");
  write_file(by_hand + "/game_data/1.01/CDTitles/Logo.png", "png");
  write_file(by_hand + "/game_data/1.01/CDTitles/" + device + ".png", "png");
  tool_run check = run_tool({"check", by_hand});
  EXPECT_EQ(check.status, 1);
  // "0 with an index" is only noted in the summary; the single problem counted is the device name.
  EXPECT_EQ(check.out, by_hand + "/game_data/1.01/1.01_cdtitles.txt: \"" + device + "\": " +
                           refusal + "\n1 problem (version folders 1.01 to 1.01 (0 with an " +
                           "index), current version 1.01)\n");
  remove_tree(root);
  remove_tree(staging);
  remove_tree(by_hand);
}

TEST(PublishCommand, SignsIndexesAndChecksTheirSignatures) {
  // The folder of test keys, given by the KORVANTH_TEST_KEYS macro.
  std::string keys = KORVANTH_TEST_KEYS;
  std::string root = make_temp_dir();
  std::string staging = make_temp_dir();
  ASSERT_EQ(run_tool({"init", root}).status, 0);
  // A version from before indexes.
  write_file(root + "/game_data/1.01/1.01_cdtitles.txt", "Logo\n");
  write_file(root + "/game_data/1.01/CDTitles/Logo.png", "png");
  write_file(root + "/game_data/actual_version.txt", "1.01");

  tool_run check = run_tool({"check", root, "--key", keys + "/operator.pub"});
  EXPECT_EQ(check.status, 1);
  // With a key given, a version without an index is a problem, since there is nothing to verify.
  EXPECT_NE(check.out.find(root + "/game_data/1.01/1.01_index.txt: is missing"), std::string::npos)
      << check.out;

  tool_run failed = run_tool({"index", root, "--sign", keys + "/absent.key"});
  EXPECT_EQ(failed.status, 1);
  // A key that cannot be read stops the run before the index is written, so no unsigned index is
  // left behind.
  EXPECT_EQ(failed.err, keys + "/absent.key: cannot be read; no index or signature was written\n");
  EXPECT_FALSE(path_exists(root + "/game_data/1.01/1.01_index.txt"));

  tool_run index = run_tool({"index", root, "--sign", keys + "/operator.key"});
  EXPECT_EQ(index.status, 0) << index.err;
  // "2 files" are the titles list and Logo.png. Indexes are written first, then snapshots, each
  // with its own summary line.
  EXPECT_EQ(index.out, root + "/game_data/1.01/1.01_index.txt: written, 2 files\n" + root +
                           "/game_data/1.01/1.01_index.txt.minisig: signed\n" +
                           "1 index written, 1 signed, 0 there before\n" + root +
                           "/game_data/1.01/1.01_snapshot.txt: written\n" + root +
                           "/game_data/1.01/1.01_snapshot.txt.minisig: signed\n" +
                           "1 snapshot written, 1 signed, 0 there before\n");

  write_file(staging + "/CDTitles/Other.png", "png");
  tool_run add = run_tool({"add", root, staging, "--sign", keys + "/operator.key"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_NE(add.out.find("  1.02_index.txt: written and signed\n"), std::string::npos) << add.out;

  // The key option comes before ROOT here, since options may stand anywhere.
  check = run_tool({"check", "--key", keys + "/operator.pub", root});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "ok: version folders 1.01 to 1.02 (2 with an index, 2 with a snapshot), current version 1.02, "
                       "signatures checked with " + keys + "/operator.pub\n");
  // A signature made with another key fails the check.
  check = run_tool({"check", root, "--key", keys + "/stranger.pub"});
  EXPECT_EQ(check.status, 1);

  // A failed signing publishes nothing.
  write_file(staging + "/CDTitles/Third.png", "png");
  // A public key file cannot sign, so add fails before the new version is made current.
  tool_run refused = run_tool({"add", root, staging, "--sign", keys + "/stranger.pub"});
  EXPECT_EQ(refused.status, 1);
  std::string expected = "nothing was published:\nsigning with " + keys + "/stranger.pub failed";
  EXPECT_EQ(refused.err.substr(0, expected.size()), expected);
  // The current version stays 1.02 and the tree still checks clean, so the failed add left nothing
  // half-published.
  EXPECT_EQ(read_file(root + "/game_data/actual_version.txt"), "1.02");
  EXPECT_EQ(run_tool({"check", root}).status, 0);
  remove_tree(root);
  remove_tree(staging);
}

}  // namespace
