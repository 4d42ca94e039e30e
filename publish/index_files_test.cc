#include "index_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "publish_version.h"
#include "content_hash.h"
#include "signature.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string keys_dir() { return KORVANTH_TEST_KEYS; }

std::string describe(const std::vector<folder_problem>& problems) {
  std::string text;
  for (const folder_problem& problem : problems) text += problem.path + ": " + problem.why + "\n";
  return text;
}

index_entry make_entry(std::string path, std::string content) {
  return {compute_sha256(content).value, static_cast<long long>(content.size()), path};
}

TEST(PublishIndex, ComparesAnIndexWithItsFolder) {
  const folder_listing folder = {
      {make_entry("1.02_songs.txt", "A\nPack\n"), make_entry("Songs/A/A.mp3", "mp3")}, {}};
  struct example {
    std::string name;
    std::string index_text;  // read as the index of 1.02
    folder_listing listing;
    std::string expected;
  };
  std::string right = format_version_index(102, folder.files);
  folder_listing unreadable = folder;
  unreadable.files.pop_back();
  unreadable.problems.push_back({"Songs/A/A.mp3", "cannot be read"});
  folder_listing extra = folder;
  extra.files.push_back(make_entry("Songs/A/A.ogg", "ogg"));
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
  EXPECT_EQ(paths,
            "1.1_songs.txt\nSongs/1.1_index.txt\nSongs/Song A/Song A-bg.png\n"
            "Songs/Song A/Song A.mp3\nlink.txt\ntarget.txt\n");
  EXPECT_EQ(listing.files[3].sha256, compute_sha256("mp3 bytes").value);
  EXPECT_EQ(listing.files[3].size, 9);
  EXPECT_EQ(listing.files[2].size, 0);
  EXPECT_EQ(listing.files[4].sha256, compute_sha256("linked").value);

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

// A tree made by hand: versions 1.01 to 1.03, 1.02 with an index already.
class PublishIndexTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    ASSERT_TRUE(init_tree(root_, 103).ok);
    for (std::string v : {"1.01", "1.02", "1.03"}) {
      write_file(folder(v) + "/" + v + "_cdtitles.txt", "Logo " + v + "\n");
      write_file(folder(v) + "/CDTitles/Logo " + v + ".png", "logo of " + v);
    }
    write_file(folder("1.02") + "/1.02_index.txt",
               format_version_index(102, list_version_files(folder("1.02"), 102).files));
  }
  void TearDown() override { remove_tree(root_); }

  std::string folder(std::string version) { return root_ + "/game_data/" + version; }
  std::string index_of(std::string version) {
    return folder(version) + "/" + version + "_index.txt";
  }

  std::string snapshot() {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      text += entry.path().string() + "\n" +
              (entry.is_regular_file() ? read_file(entry.path().string()) + "\n" : "");
    return text;
  }

  // Empty when the index of `version` is right for its folder as it is now.
  std::string check_index(std::string version, long long hundredths) {
    index_parse parsed = parse_version_index(read_file(index_of(version)));
    if (!parsed.ok) return parsed.error;
    return describe(
        compare_index(parsed.index, hundredths, list_version_files(folder(version), hundredths)));
  }

  std::string verify(std::string version, std::string key_name) {
    return verify_signature(read_file(index_of(version)), read_file(index_of(version) + ".minisig"),
                            parse_public_key(read_file(keys_dir() + "/" + key_name + ".pub")));
  }

  std::string root_;
};

TEST_F(PublishIndexTree, WritesTheMissingIndexesAndLeavesThoseThere) {
  std::string before_102 = read_file(index_of("1.02"));
  index_run run = write_missing_indexes(root_, "");
  EXPECT_TRUE(run.problems.empty()) << testing::PrintToString(run.problems);
  EXPECT_EQ(run.done, (std::vector<std::string>{index_of("1.01") + ": written, 2 files",
                                                index_of("1.03") + ": written, 2 files"}));
  EXPECT_EQ(run.summary, "2 indexes written, 1 there before");
  EXPECT_EQ(check_index("1.01", 101), "");
  EXPECT_EQ(check_index("1.03", 103), "");
  EXPECT_EQ(read_file(index_of("1.02")), before_102);
  EXPECT_FALSE(path_exists(index_of("1.01") + ".minisig"));
  EXPECT_EQ(fs::status(index_of("1.01")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));

  // An index is not rewritten, even when its folder changed since.
  write_file(folder("1.01") + "/CDTitles/Logo 1.01.png", "another logo");
  std::string before = snapshot();
  run = write_missing_indexes(root_, "");
  EXPECT_TRUE(run.problems.empty()) << testing::PrintToString(run.problems);
  EXPECT_TRUE(run.done.empty());
  EXPECT_EQ(run.summary, "0 indexes written, 3 there before");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(PublishIndexTree, SignsWhatItWritesAndTheRightIndexesThere) {
  // 1.03 has an index that its folder no longer matches: it gets no signature.
  write_file(index_of("1.03"),
             format_version_index(103, list_version_files(folder("1.03"), 103).files));
  write_file(folder("1.03") + "/CDTitles/Logo 1.03.png", "changed after indexing");
  std::string before_103 = read_file(index_of("1.03"));

  index_run run = write_missing_indexes(root_, keys_dir() + "/operator.key");
  EXPECT_EQ(run.problems,
            std::vector<std::string>{
                index_of("1.03") + ": does not match its folder (see check), so it is not signed"});
  EXPECT_EQ(run.done, (std::vector<std::string>{index_of("1.01") + ": written, 2 files",
                                                index_of("1.01") + ".minisig: signed",
                                                index_of("1.02") + ".minisig: signed"}));
  EXPECT_EQ(run.summary, "1 index written, 2 signed, 2 there before");
  EXPECT_EQ(verify("1.01", "operator"), "");
  EXPECT_EQ(verify("1.02", "operator"), "");
  EXPECT_NE(verify("1.02", "stranger"), "");
  EXPECT_EQ(read_file(index_of("1.03")), before_103);
  EXPECT_FALSE(path_exists(index_of("1.03") + ".minisig"));
  EXPECT_EQ(fs::status(index_of("1.01") + ".minisig").permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));

  // A signature there is never replaced, not even by another key's.
  std::string signature = read_file(index_of("1.01") + ".minisig");
  index_run again = write_missing_indexes(root_, keys_dir() + "/stranger.key");
  EXPECT_EQ(again.done, std::vector<std::string>());
  EXPECT_EQ(read_file(index_of("1.01") + ".minisig"), signature);
}

TEST_F(PublishIndexTree, AFailedSigningWritesNothing) {
  for (std::string key : {keys_dir() + "/absent.key", keys_dir() + "/operator.pub"}) {
    std::string before = snapshot();
    index_run run = write_missing_indexes(root_, key);
    ASSERT_EQ(run.problems.size(), 1u) << key;
    EXPECT_NE(run.problems[0].find("; no index or signature was written"), std::string::npos)
        << run.problems[0];
    EXPECT_TRUE(run.done.empty());
    EXPECT_EQ(snapshot(), before) << key;
  }
}

TEST_F(PublishIndexTree, ReportsWhatItCannotIndexAndIndexesTheRest) {
  fs::remove_all(folder("1.02"));
  fs::create_symlink("nowhere.png", folder("1.03") + "/CDTitles/Broken.png");
  index_run run = write_missing_indexes(root_, "");
  EXPECT_EQ(run.problems,
            (std::vector<std::string>{folder("1.02") + ": is missing, so it has no index",
                                      folder("1.03") + "/CDTitles/Broken.png: is a link to nothing",
                                      index_of("1.03") + ": not written"}));
  EXPECT_EQ(run.done, std::vector<std::string>{index_of("1.01") + ": written, 2 files"});
  EXPECT_FALSE(path_exists(index_of("1.03")));

  // No tree: nothing to index.
  run = write_missing_indexes(root_ + "/elsewhere", "");
  ASSERT_EQ(run.problems.size(), 1u);
  EXPECT_NE(run.problems[0].find("start the tree with init"), std::string::npos);
}

}  // namespace
