/*
 * Tests for listing a version folder and comparing it with an index. The first test builds
 * listings by hand and index text with format_version_index, reads that text back through
 * parse_version_index, and runs compare_index, so a format or parse fault shows up as well as a
 * comparison fault. The second test builds a real folder in a temporary directory and checks which
 * files list_version_files keeps, their order, hashes and sizes, and which paths it reports as
 * problems.
 */
#include "index_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "content_hash.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Turns the problems into one "path: why" line each, so a whole report compares as one string and
// no problems gives "".
std::string describe(const std::vector<folder_problem>& problems) {
  std::string text;
  for (const folder_problem& problem : problems) text += problem.path + ": " + problem.why + "\n";
  return text;
}

// An entry as the folder would list it: the SHA-256 and byte count of `content` under `path`; e.g.
// "mp3" gives size 3.
index_entry make_entry(std::string path, std::string content) {
  return {compute_sha256(content).value, static_cast<long long>(content.size()), path};
}

TEST(PublishIndex, ComparesAnIndexWithItsFolder) {
  // Two files and no problems; every example compares an index against this folder, or a variant
  // of it, as the folder of version 102.
  const folder_listing folder = {
      {make_entry("1.02_songs.txt", "A\nPack\n"), make_entry("Songs/A/A.mp3", "mp3")}, {}};
  struct example {
    std::string name;
    std::string index_text;  // read as the index of 1.02
    folder_listing listing;
    std::string expected;
  };
  // The index that matches `folder` exactly, so comparing the two reports nothing.
  std::string right = format_version_index(102, folder.files);
  // The mp3 moves from files to problems, as when list_version_files cannot hash a file; pop_back
  // removes it because it is the second of the two entries.
  folder_listing unreadable = folder;
  unreadable.files.pop_back();
  unreadable.problems.push_back({"Songs/A/A.mp3", "cannot be read"});
  folder_listing extra = folder;
  extra.files.push_back(make_entry("Songs/A/A.ogg", "ogg"));
  // Each case differs from `right` in one respect, so it expects one line or none. In the size
  // case the folder's "mp3" is 3 bytes and the index's "mp3!" is 4, so the size check fires before
  // the hash check.
  const example examples[] = {
      {"the same", right, folder, ""},
      {"another version's index", format_version_index(103, folder.files), folder,
       "1.02_index.txt: begins with \"version 1.03\", but it lies in the folder of version 1.02\n"},
      {"a file changed, same size",
       format_version_index(102, {folder.files[0], make_entry("Songs/A/A.mp3", "MP3")}), folder,
       "Songs/A/A.mp3: does not match its SHA-256 in the index, so the updater refuses it\n"},
      {"a file of another size",
       format_version_index(102, {folder.files[0], make_entry("Songs/A/A.mp3", "mp3!")}), folder,
       "Songs/A/A.mp3: holds 3 bytes, the index says 4, so the updater refuses it\n"},
      {"a file not listed", right, extra,
       "Songs/A/A.ogg: is not listed in the index, so the updater never fetches it\n"},
      {"a listed file missing", format_version_index(102, extra.files), folder,
       "Songs/A/A.ogg: is listed in the index but missing\n"},
      // Listed, present, but unreadable: one problem, not also "missing".
      {"a file that cannot be read", right, unreadable, "Songs/A/A.mp3: cannot be read\n"},
  };
  for (const example& e : examples) {
    // A parse failure stops the test with the example's name, rather than turning up later as a
    // wrong comparison.
    index_parse parsed = parse_version_index(e.index_text);
    ASSERT_TRUE(parsed.ok) << e.name << ": " << parsed.error;
    EXPECT_EQ(describe(compare_index(parsed.index, 102, e.listing)), e.expected) << e.name;
  }
}

TEST(PublishIndex, ListsEveryFileButTheIndexAndItsSignature) {
  std::string folder = make_temp_dir();
  write_file(folder + "/1.1_songs.txt", "Song A\nPack\n");
  write_file(folder + "/Songs/Song A/Song A.mp3", "mp3 bytes");
  write_file(folder + "/Songs/Song A/Song A-bg.png", "");
  write_file(folder + "/1.1_index.txt", "an older index");
  write_file(folder + "/1.1_index.txt.minisig", "its signature");
  write_file(folder + "/.1.1_index.txt.part-a1B2c3", "a write that was stopped");
  // Not the index of this version: a file like any other.
  write_file(folder + "/Songs/1.1_index.txt", "a song's file");
  write_file(folder + "/target.txt", "linked");
  fs::create_symlink("target.txt", folder + "/link.txt");

  folder_listing listing = list_version_files(folder, 110);
  EXPECT_EQ(describe(listing.problems), "");
  std::string paths;
  for (const index_entry& file : listing.files) paths += file.path + "\n";
  // Plain string order: digits before uppercase "Songs", which comes before lowercase "link.txt",
  // and "Song A-bg.png" comes before "Song A.mp3" because '-' sorts before '.'.
  EXPECT_EQ(paths,
            "1.1_songs.txt\nSongs/1.1_index.txt\nSongs/Song A/Song A-bg.png\n"
            "Songs/Song A/Song A.mp3\nlink.txt\ntarget.txt\n");
  // These indexes follow that order: 3 is the 9-byte mp3, 2 is the empty png, and 4 is the link,
  // hashed with target.txt's content.
  EXPECT_EQ(listing.files[3].sha256, compute_sha256("mp3 bytes").value);
  EXPECT_EQ(listing.files[3].size, 9);
  EXPECT_EQ(listing.files[2].size, 0);
  EXPECT_EQ(listing.files[4].sha256, compute_sha256("linked").value);

  // Three paths no index can carry. Their problems come in path order, uppercase "Songs again"
  // before "dangling.txt" before "line…".
  fs::create_symlink("nowhere.txt", folder + "/dangling.txt");
  write_file(folder + "/line\nfeed.txt", "x");
  fs::create_directory_symlink("Songs", folder + "/Songs again");
  listing = list_version_files(folder, 110);
  EXPECT_EQ(describe(listing.problems),
            "Songs again: is a link to a folder; put the folder there\n"
            "dangling.txt: is a link to nothing\n"
            "line\nfeed.txt: its name holds a line feed, which no index line carries\n");
  remove_tree(folder);
}

}  // namespace
