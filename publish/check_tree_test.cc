/*
 * Tests check_tree on trees written by add_version. A clean tree, unsigned or signed with the
 * operator key, must yield no problems and an exact summary. Each single damage to a fresh clean
 * tree must show up as a problem line at the damaged path. A breakage entry pairs a name, a
 * function that alters ROOT/game_data, and the text expected after the root; expect_each_reported
 * builds, damages, checks and removes one tree per entry. The key test also covers a foreign key,
 * a changed index, a missing signature or index, and key files that cannot be read or are not
 * public keys.
 */
#include "check_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "version_index.h"
#include "index_files.h"
#include "publish_version.h"
#include "temp_dir.h"

namespace {

// Holds operator.key, operator.pub and stranger.pub; absent.pub is used below as a path where
// nothing is.
std::string keys_dir() { return KORVANTH_TEST_KEYS; }

// Publishes 1.01 to 1.03 under a fresh root, signed with `secret_key` unless
// that is empty.
std::string make_good_tree(std::string secret_key = "") {
  std::string root = make_temp_dir();
  // init_tree with 100 sets the current version to 1.00, so the three publishes produce folders
  // 1.01, 1.02 and 1.03.
  EXPECT_TRUE(init_tree(root, 100).ok);
  const std::vector<std::vector<std::string>> versions = {
      {"Songs/Pack A/Song One/Song One.mp3", "CDTitles/Logo.png", "Data/readme.txt",
       "Themes/Velmoor/metrics.ini"},
      {"Courses/nonstop/Race.crs", "Courses/nonstop/Race-card.png", "Program/Korvanth.exe"},
      {"Courses/oni/Hard.crs", "Songs/Pack B/Two/Two.ogg"},
  };
  for (const auto& files : versions) {
    std::string staging = make_temp_dir();
    // Each file holds its own path as content, so a breakage can change a file's bytes while
    // keeping its size, as "CDTitles/LOGO.png" does for Logo.png.
    for (const std::string& file : files) write_file(staging + "/" + file, file);
    publish_result result = add_version(root, staging, secret_key);
    // A failed publish is reported with its problems, but the loop still goes on to the next
    // version.
    EXPECT_TRUE(result.ok) << testing::PrintToString(result.problems);
    remove_tree(staging);
  }
  return root;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(CheckTree, FindsNothingInATreeThePublisherWrote) {
  std::string root = make_good_tree();
  tree_check result = check_tree(root, "");
  EXPECT_EQ(join_lines(result.problems), "");
  // No patches are applied in this tree, so the summary leaves the patch count out.
  EXPECT_EQ(result.summary, "version folders 1.01 to 1.03 (3 with an index, 3 with a snapshot), current version 1.03");
  remove_tree(root);

  root = make_temp_dir();
  ASSERT_TRUE(init_tree(root, 100).ok);
  result = check_tree(root, "");
  EXPECT_EQ(join_lines(result.problems), "");
  // A tree that was only inited has no version folders but is still valid, at its current version
  // 1.00.
  EXPECT_EQ(result.summary, "no version folders, current version 1.00");
  remove_tree(root);
}

// One way to break a tree the publisher wrote, and what check must say.
struct breakage {
  std::string name;
  // Receives ROOT/game_data and alters one thing below it.
  std::function<void(std::string game_data)> damage;
  // Matched as a substring, so it may stop before the end of the full problem line.
  std::string expected;  // a problem line after the root
};

// Checks a good tree broken in each way, and expects its problem line.
void expect_each_reported(std::vector<breakage> breakages) {
  for (const breakage& e : breakages) {
    SCOPED_TRACE(e.name);
    std::string root = make_good_tree();
    // Each entry gets a tree of its own, so no damage sees another's effect.
    e.damage(root + "/game_data");
    tree_check result = check_tree(root, "");
    std::string problems = join_lines(result.problems);
    // A substring search: "/game_data/actual_version.txt: " checks only that some problem is
    // reported at that path.
    EXPECT_NE(problems.find(root + e.expected), std::string::npos)
        << "expected \"" << e.expected << "\" in:\n" << problems;
    remove_tree(root);
  }
}

TEST(CheckTree, ReportsEachBreakageOfTheTreeAtItsPath) {
  namespace fs = std::filesystem;
  // Writing 1.04 as the current version leaves 1.04 missing from the required range, and writing
  // 1.02 puts the existing 1.03 above it. Mode 0600 takes read away from other users on a file,
  // and mode 0700 takes read and execute away on a folder.
  expect_each_reported({
      {"no tree", [](std::string g) { fs::remove_all(g); }, "/game_data: is missing"},
      {"version file unreadable as a version",
       [](std::string g) { write_file(g + "/actual_version.txt", "latest"); },
       "/game_data/actual_version.txt: "},
      {"a version between missing", [](std::string g) { fs::remove_all(g + "/1.02"); },
       "/game_data/1.02: is missing"},
      {"the current version missing",
       [](std::string g) { write_file(g + "/actual_version.txt", "1.04"); },
       "/game_data/1.04: is missing"},
      {"a version above the current one",
       [](std::string g) { write_file(g + "/actual_version.txt", "1.02"); },
       "/game_data/1.03: lies above the current version 1.02"},
      {"left over from an add", [](std::string g) { fs::create_directory(g + "/.publishing-x1"); },
       "/game_data/.publishing-x1: is left over"},
      {"unreadable for the web server",
       [](std::string g) { chmod((g + "/1.03/Courses/oni/Hard.crs").c_str(), 0600); },
       "/game_data/1.03/Courses/oni/Hard.crs: is not readable by other users"},
      {"folder closed to the web server",
       [](std::string g) { chmod((g + "/1.02").c_str(), 0700); },
       "/game_data/1.02: is not readable by other users"},
  });
}

TEST(CheckTree, ReportsEachBreakageOfAManifestAtItsPath) {
  namespace fs = std::filesystem;
  expect_each_reported({
      {"carriage returns",
       [](std::string g) { write_file(g + "/1.01/1.01_songs.txt", "Song One\r\nPack A\r\n"); },
       "/game_data/1.01/1.01_songs.txt: holds a carriage return"},
      {"byte-order mark",
       [](std::string g) { write_file(g + "/1.01/1.01_cdtitles.txt", "\xEF\xBB\xBFLogo\n"); },
       "/game_data/1.01/1.01_cdtitles.txt: begins with a byte-order mark"},
      {"blank line",
       [](std::string g) { write_file(g + "/1.01/1.01_cdtitles.txt", "Logo\n\nLogo2\n"); },
       "/game_data/1.01/1.01_cdtitles.txt: line 2 is blank"},
      {"no last line feed",
       [](std::string g) { write_file(g + "/1.02/1.02_nonstops.txt", "Race"); },
       "/game_data/1.02/1.02_nonstops.txt: the last line has no line feed"},
      {"half a pair",
       [](std::string g) { write_file(g + "/1.01/1.01_songs.txt", "Song One\nPack A\nTwo\n"); },
       "/game_data/1.01/1.01_songs.txt: has an odd number of lines"},
      {"flag with a line feed",
       [](std::string g) { write_file(g + "/1.01/1.01_metrics.txt", "1\n"); },
       "/game_data/1.01/1.01_metrics.txt: a flag must hold exactly \"1\""},
      {"flag without its file", [](std::string g) { fs::remove(g + "/1.02/Korvanth.exe"); },
       "/game_data/1.02/1.02_ejecutable.txt: \"Korvanth\": no file of it is present"},
      {"song without files", [](std::string g) { fs::remove_all(g + "/1.01/Songs/Song One"); },
       "/game_data/1.01/1.01_songs.txt: \"Song One\": no file of it is present"},
      {"other file missing", [](std::string g) { fs::remove(g + "/1.01/others_files/readme.txt"); },
       "/game_data/1.01/1.01_others.txt: \"readme.txt\": no file of it is present"},
      {"a name that needs escaping",
       [](std::string g) {
         // The CD title's file is written too, so the entry has a file and only the name's problem
         // is reported.
         write_file(g + "/1.01/1.01_cdtitles.txt", "Logo\n100%\n");
         write_file(g + "/1.01/CDTitles/100%.png", "x");
       },
       "/game_data/1.01/1.01_cdtitles.txt: \"100%\": the name holds \"%\""},
      {"a local path outside the installation",
       [](std::string g) {
         write_file(g + "/1.01/1.01_others.txt", "readme.txt\n..\\..\\readme.txt\n");
       },
       "/game_data/1.01/1.01_others.txt: \"..\\..\\readme.txt\": the path leads outside"},
      {"the version record as an other file",
       [](std::string g) {
         // The others file points its local path at the installed version record, which only the
         // updater writes.
         write_file(g + "/1.01/1.01_others.txt", "readme.txt\n..\\Data\\data_version.bin\n");
       },
       "/game_data/1.01/1.01_others.txt: \"..\\Data\\data_version.bin\": it is the installed"},
      {"listed twice",
       [](std::string g) { write_file(g + "/1.01/1.01_cdtitles.txt", "Logo\nLogo\n"); },
       "/game_data/1.01/1.01_cdtitles.txt: \"Logo\" is listed twice"},
      {"an error page",
       [](std::string g) {
         write_file(g + "/1.01/1.01_cdtitles.txt", "<!DOCTYPE HTML PUBLIC \"x\">\n");
       },
       "/game_data/1.01/1.01_cdtitles.txt: begins like a server error page"},
      {"a CD title Windows takes for a device",
       [](std::string g) {
         // The file is present, so the reported problem is the reserved device name alone.
         write_file(g + "/1.01/1.01_cdtitles.txt", "Logo\nLPT\xC2\xB3\n");
         write_file(g + "/1.01/CDTitles/LPT\xC2\xB3.png", "x");
       },
       "/game_data/1.01/1.01_cdtitles.txt: \"LPT\xC2\xB3\": Windows reserves the name LPT\xC2\xB3 "
       "for a device"},
  });
}

TEST(CheckTree, ReportsEachBreakageOfAnIndexAtItsPath) {
  namespace fs = std::filesystem;
  // "Hard\nEasy\n" is 10 bytes against the indexed "Hard\n" of 5. The version-line breakage keeps
  // everything after the index's first line feed and swaps only the version line. Removing 1.02's
  // index is reported at 1.02, since 1.01 below it has one.
  expect_each_reported({
      {"a file changed after indexing",
       [](std::string g) { write_file(g + "/1.01/CDTitles/Logo.png", "CDTitles/LOGO.png"); },
       "/game_data/1.01/CDTitles/Logo.png: does not match its SHA-256 in the index"},
      {"a manifest grown after indexing",
       [](std::string g) { write_file(g + "/1.03/1.03_onis.txt", "Hard\nEasy\n"); },
       "/game_data/1.03/1.03_onis.txt: holds 10 bytes, the index says 5"},
      {"a listed file removed",
       [](std::string g) { fs::remove(g + "/1.02/Courses/nonstop/Race-card.png"); },
       "/game_data/1.02/Courses/nonstop/Race-card.png: is listed in the index but missing"},
      {"a file added after indexing",
       [](std::string g) { write_file(g + "/1.02/Courses/nonstop/Race-desc.png", "x"); },
       "/game_data/1.02/Courses/nonstop/Race-desc.png: is not listed in the index"},
      {"another version's index",
       [](std::string g) {
         std::string index = read_file(g + "/1.02/1.02_index.txt");
         write_file(g + "/1.02/1.02_index.txt", "version 1.03" + index.substr(index.find('\n')));
       },
       "/game_data/1.02/1.02_index.txt: begins with \"version 1.03\", but it lies in the folder "
       "of version 1.02"},
      {"an index that is none",
       [](std::string g) { write_file(g + "/1.01/1.01_index.txt", "version 1.01\nLogo.png\n"); },
       "/game_data/1.01/1.01_index.txt: line 2 of the index is not a hash, a size and a path"},
      // Updaters stop before such a version, taking it for an upload under way.
      {"a later version without the index the earlier ones have",
       [](std::string g) { fs::remove(g + "/1.03/1.03_index.txt"); },
       "/game_data/1.03: has no index though earlier versions have one; updaters take it for a "
       "version not yet uploaded whole: run korvanth-publish index"},
      {"a version between without its index",
       [](std::string g) { fs::remove(g + "/1.02/1.02_index.txt"); },
       "/game_data/1.02: has no index though earlier versions have one"},
      {"an index closed to the web server",
       [](std::string g) { chmod((g + "/1.03/1.03_index.txt").c_str(), 0600); },
       "/game_data/1.03/1.03_index.txt: is not readable by other users"},
  });
}

TEST(CheckTree, WithAKeyEveryVersionNeedsAnIndexSignedByIt) {
  namespace fs = std::filesystem;
  std::string root = make_good_tree(keys_dir() + "/operator.key");
  std::string game_data = root + "/game_data";
  tree_check result = check_tree(root, keys_dir() + "/operator.pub");
  EXPECT_EQ(join_lines(result.problems), "");
  EXPECT_EQ(result.summary, "version folders 1.01 to 1.03 (3 with an index, 3 with a snapshot), current version 1.03, "
                            "signatures checked with " + keys_dir() + "/operator.pub");

  // Every version gets two lines, its index signature and then its snapshot signature, in version
  // order. The exact equality shows a foreign key yields nothing else.
  std::string not_vouched = " with the key of " + keys_dir() +
                            "/stranger.pub: it is signed by another key\n";
  std::string expected;
  for (std::string v : {"1.01", "1.02", "1.03"})
    expected += game_data + "/" + v + "/" + v + "_index.txt.minisig: does not vouch for the index" +
                not_vouched + game_data + "/" + v + "/" + v +
                "_snapshot.txt.minisig: does not vouch for the snapshot" + not_vouched;
  EXPECT_EQ(join_lines(check_tree(root, keys_dir() + "/stranger.pub").problems), expected);

  // The index changed after signing, though it matches its folder again.
  write_file(game_data + "/1.03/Courses/oni/Hard.crs", "Courses/oni/HARD.crs");
  // The index is rewritten from the changed folder, so it matches the folder again, but its
  // signature still covers the old text.
  write_file(game_data + "/1.03/1.03_index.txt",
             format_version_index(103, list_version_files(game_data + "/1.03", 103).files));
  fs::remove(game_data + "/1.02/1.02_index.txt.minisig");
  // 1.01 is the lowest version, so no earlier index exists. Its missing index is reported only
  // because a key is given.
  fs::remove(game_data + "/1.01/1.01_index.txt");
  // A tree without snapshots is valid too.
  fs::remove(game_data + "/1.03/1.03_snapshot.txt");
  fs::remove(game_data + "/1.03/1.03_snapshot.txt.minisig");
  // With 1.03's snapshot gone, check_version_snapshot returns before looking for the snapshot's
  // signature, so neither is reported.
  std::string problems = join_lines(check_tree(root, keys_dir() + "/operator.pub").problems);
  for (std::string expected :
       {"/1.01/1.01_index.txt: is missing; an updater with the operator's key refuses the "
        "version\n",
        "/1.02/1.02_index.txt.minisig: is missing; an updater with the operator's key refuses the "
        "version\n",
        "/1.03/1.03_index.txt.minisig: does not vouch for the index with the key of "})
    EXPECT_NE(problems.find(game_data + expected), std::string::npos)
        << expected << "\nin:\n" << problems;
  // Without the key an unsigned or unindexed version is fine.
  EXPECT_EQ(join_lines(check_tree(root, "").problems), "");

  // A key file that cannot be read yields this one problem, and the tree is not checked at all.
  EXPECT_EQ(check_tree(root, keys_dir() + "/absent.pub").problems,
            std::vector<std::string>{keys_dir() + "/absent.pub: cannot be read"});
  // The secret key file does not parse as a public key, which yields exactly one problem starting
  // with its path.
  std::vector<std::string> wrong = check_tree(root, keys_dir() + "/operator.key").problems;
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(wrong[0].rfind(keys_dir() + "/operator.key: ", 0), 0u) << wrong[0];
  remove_tree(root);
}

}  // namespace
