/*
 * Tests the part of push that does no I/O: the rsync argument lists for the two copies and for the
 * fetch of the current version, and the reading of rsync's per-file lines into counts by folder.
 * Expected argument lists are compared whole, so changing any option or its order fails here. The
 * parsing cases go through describe(), which joins a report into one text so that one expected
 * string covers both the groups and the leftover lines.
 */
#include "push_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

bool holds(std::vector<std::string> args, std::string arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

// rsync's own rule: a colon before any slash makes a remote place.
TEST(PushPlan, TellsALocalFolderFromAnRsyncDestination) {
  // Past the header's rule: a slash before the colon ("./odd:name", "web/odd:name") keeps a name
  // local, an empty name counts as local, and "host::module/path" is remote because its first
  // colon comes before any slash.
  const std::pair<std::string, bool> examples[] = {
      {"/srv/korvanth", true},        {"srv/korvanth", true},
      {"./odd:name", true},           {"web/odd:name", true},
      {"", true},                     {"host:/srv/korvanth", false},
      {"host:", false},               {"user@host:www", false},
      {"host::module/path", false},   {"rsync://127.0.0.1:8873/web", false},
      {"rsync://host/module", false},
  };
  for (const auto& e : examples) EXPECT_EQ(is_local_destination(e.first), e.second) << e.first;
}

TEST(PushPlan, CopiesEveryFileButTheVersionFirstAndNeverDeletes) {
  // ROOT/game_data has no trailing slash, so rsync makes game_data inside DEST/; the exclude's
  // leading slash anchors it at that top, so only the top-level version file is left out.
  EXPECT_EQ(list_files_copy_args("/work/tree", "rsync://host/web/site", false),
            (std::vector<std::string>{
                "rsync", "--times", "--perms", "--chmod=D755,F644", "--copy-links",
                "--no-human-readable", "--out-format=push-item %i %l %n", "--recursive",
                "--delay-updates", "--exclude=/game_data/actual_version.txt",
                "/work/tree/game_data", "rsync://host/web/site/"}));
  // --checksum skips a version file with the same content whatever its time; --relative with "/./"
  // recreates only game_data/actual_version.txt below DEST.
  EXPECT_EQ(list_version_copy_args("/work/tree", "host:/srv/k", false),
            (std::vector<std::string>{
                "rsync", "--times", "--perms", "--chmod=D755,F644", "--copy-links",
                "--no-human-readable", "--out-format=push-item %i %l %n", "--checksum",
                "--relative", "/work/tree/./game_data/actual_version.txt", "host:/srv/k/"}));
  // rfind(x, 0) == 0 tests x as a prefix, so every --delete-* and --remove-source-* form is
  // caught, in both runs and both modes.
  for (bool dry_run : {false, true}) {
    for (const auto& args : {list_files_copy_args("r", "d", dry_run),
                             list_version_copy_args("r", "d", dry_run)}) {
      EXPECT_EQ(holds(args, "--dry-run"), dry_run);
      // "--del" alone is rsync's short name of --delete-during.
      for (const std::string& arg : args)
        EXPECT_FALSE(arg == "--del" || arg.rfind("--delete", 0) == 0 ||
                     arg.rfind("--remove-source", 0) == 0)
            << arg;
    }
  }
}

// Each copy's last two arguments: a ROOT that rsync would misread stays a
// local folder; DEST gets the separator its form needs.
TEST(PushPlan, WritesRootAndDestSoRsyncReadsThemRight) {
  struct example {
    std::string root, dest;
    std::vector<std::string> files_copy, version_copy;
  };
  const example examples[] = {
      {"tree", "/srv/k/", {"tree/game_data", "/srv/k/"},
       {"tree/./game_data/actual_version.txt", "/srv/k/"}},
      {"/", "host:", {"/game_data", "host:"}, {"/./game_data/actual_version.txt", "host:"}},
      {"-tree", "rsync://h:99/web", {"./-tree/game_data", "rsync://h:99/web/"},
       {"./-tree/./game_data/actual_version.txt", "rsync://h:99/web/"}},
      {"a:b", "d", {"./a:b/game_data", "d/"}, {"./a:b/./game_data/actual_version.txt", "d/"}},
      {"rsync://x", "d", {"./rsync://x/game_data", "d/"},
       {"./rsync://x/./game_data/actual_version.txt", "d/"}},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.root + " " + e.dest);
    std::vector<std::string> args = list_files_copy_args(e.root, e.dest, false);
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), e.files_copy);
    args = list_version_copy_args(e.root, e.dest, false);
    EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()), e.version_copy);
  }
}

// The "/./" of --relative lets a DEST without game_data fetch nothing and succeed.
TEST(PushPlan, FetchesTheCurrentVersionBelowDest) {
  // A bare "host:" is joined without a slash, so the fetched path stays relative to the remote
  // login folder, as DEST itself is.
  const std::pair<std::string, std::string> examples[] = {
      {"rsync://127.0.0.1:8873/web/site", "rsync://127.0.0.1:8873/web/site/./game_data/actual_version.txt"},
      {"host:", "host:./game_data/actual_version.txt"},
      {"/srv/k/", "/srv/k/./game_data/actual_version.txt"},
  };
  for (const auto& e : examples)
    EXPECT_EQ(list_version_fetch_args(e.first, "/tmp/scratch"),
              (std::vector<std::string>{"rsync", "--relative", "--ignore-missing-args",
                                        "--copy-links", e.second, "/tmp/scratch/"}));
}

std::string describe(copy_report report) {
  std::string text;
  for (const std::string& line : describe_copied({report})) text += line + "\n";
  for (const std::string& line : report.other_lines) text += "other: " + line + "\n";
  return text;
}

TEST(PushPlan, CountsTheFilesAndBytesCopiedIntoEachFolder) {
  struct example {
    std::string name;
    std::string output;
    std::string expected;
  };
  // As these cases expect, only lines whose change code begins with '<' or '>' and names a file
  // 'f' count; folders, links and time- or mode-only updates add nothing. Worked: 1.01/ holds 10 +
  // 1048576 = 1048586 bytes in 2 files, and 1.01/ named again after 1.02/ joins its first group, 1
  // + 4 = 5 bytes, keeping its place. A size written "1,024" or a line cut short goes whole to
  // other_lines.
  const example examples[] = {
      {"nothing", "", ""},
      {"into a local folder",
       "push-item cd+++++++++ 4096 game_data/\n"
       "push-item cd+++++++++ 4096 game_data/1.01/\n"
       "push-item >f+++++++++ 10 game_data/1.01/1.01_songs.txt\n"
       "push-item cd+++++++++ 4096 game_data/1.01/Songs/A/\n"
       "push-item >f+++++++++ 1048576 game_data/1.01/Songs/A/A.mp3\n"
       "push-item >f+++++++++ 5 game_data/1.1/Korvanth.exe\n",
       "  1.01/: 2 files, 1048586 bytes\n  1.1/: 1 file, 5 bytes\n"},
      {"to a remote place, names with spaces, a file at the top",
       "push-item <f+++++++++ 3 game_data/1.02/Songs/Song A/Song A.mp3\n"
       "push-item <f.st...... 1 game_data/1.02/1.02_index.txt\n"
       "push-item <f+++++++++ 4 game_data/actual_version.txt\n",
       "  1.02/: 2 files, 4 bytes\n  actual_version.txt: 1 file, 4 bytes\n"},
      {"only a time or a mode set, and links",
       "push-item .f...p..... 30 game_data/1.01/a.png\n"
       "push-item .d..t...... 4096 game_data/1.01/\n"
       "push-item cL+++++++++ 4 game_data/1.01/link\n"
       "push-item hf+++++++++ 4 game_data/1.01/hard\n",
       ""},
      {"a folder rsync comes back to after another",
       "push-item >f+++++++++ 1 game_data/1.01/a\n"
       "push-item >f+++++++++ 2 game_data/1.02/b\n"
       "push-item >f+++++++++ 4 game_data/1.01/Songs/c\n",
       "  1.01/: 2 files, 5 bytes\n  1.02/: 1 file, 2 bytes\n"},
      {"rsync's own words and lines it did not write as asked",
       "skipping non-regular file \"game_data/x\"\n"
       "push-item >f+++++++++ 1,024 game_data/1.01/a\n"
       "push-item >f+++++++++\n",
       "other: skipping non-regular file \"game_data/x\"\n"
       "other: push-item >f+++++++++ 1,024 game_data/1.01/a\nother: push-item >f+++++++++\n"},
  };
  for (const example& e : examples)
    EXPECT_EQ(describe(parse_copy_output(e.output)), e.expected) << e.name;
}

}  // namespace
