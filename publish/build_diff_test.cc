/*
 * Tests compare_builds on hand-made listings, and `add BUILD --since OLD_BUILD` end to end through
 * run_tool on two builds written into a temporary folder. The fixture writes an older build and a
 * newer one, then inits a tree. Besides the version record and the updater, the newer build drops
 * one file, changes two and adds two. Each test first publishes the older build against an empty
 * folder, so the newer one becomes version 1.02. The expectations cover the manifests and files
 * written, the warning for a file only the old build has, the snapshot an updated installation
 * reaches, and the refusal of a build that brings nothing.
 */
#include "build_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "content_hash.h"
#include "snapshot.h"
#include "text.h"
#include "temp_dir.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

// The folder holding the operator.key signing key used by add_since below.
std::string keys_dir() { return KORVANTH_TEST_KEYS; }


TEST(CompareBuilds, NamesTheNewerBuildsNewAndChangedFilesAndTheOlderOnesOwn) {
  // The fake hash is 64 copies of the first letter of `sha`, so two files compare equal only when
  // path, size and that letter all agree.
  auto file = [](std::string path, long long size, std::string sha) {
    return build_file{path, size, std::string(64, sha[0])};
  };
  std::vector<build_file> older = {file("A", 1, "a"), file("B", 1, "b"), file("C", 1, "c"),
                                   file("D", 1, "d"), file("E", 1, "e")};
  std::vector<build_file> newer = {file("A", 1, "a"),   // the same
                                   file("B", 1, "f"),   // other bytes, the same size
                                   file("C", 2, "c"),   // another size
                                   file("E", 1, "e"), file("F", 1, "f"),  // new
                                   file("e", 1, "e")};  // new: paths keep their case
  // Expected: B differs only in hash ("b" against "f"), C only in size, and F and lower-case e
  // have no counterpart in `older`. D exists only in `older`.
  build_changes changes = compare_builds(older, newer);
  std::string changed;
  for (const build_file& f : changes.changed) changed += f.path + " ";
  // The result keeps the newer list's order, which is also byte order, since "F" sorts before "e".
  EXPECT_EQ(changed, "B C F e ");
  EXPECT_EQ(changes.removed, std::vector<std::string>{"D"});

  // A build compared with itself brings nothing and loses nothing, and against an empty older
  // build every file of the newer one counts as changed.
  changes = compare_builds(newer, newer);
  EXPECT_TRUE(changes.changed.empty());
  EXPECT_TRUE(changes.removed.empty());
  changes = compare_builds({}, older);
  EXPECT_EQ(changes.changed.size(), older.size());
}

// Two builds of the game as a developer hands them over, each with a
// version record and an updater of its own, which never count.
class AddSinceTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    root_ = dir_ + "/tree";
    // This folder name holds a space, and the expected warning quotes it exactly as it is.
    old_build_ = dir_ + "/old build";
    build_ = dir_ + "/build";
    // The empty folder stands for the older build of the first publish, so everything counts as
    // new.
    fs::create_directory(dir_ + "/empty");
    const std::map<std::string, std::string> old_files = {
        {"Songs/Pack One/Lost/Lost.mp3", "lost audio"},
        {"Songs/Pack One/Lost/Lost.kv", "lost chart 1"},
        {"Program/Korvanth.exe", "game 1"},
        {"Themes/Velmoor/metrics.ini", "metrics"},
        {"CDTitles/Old.png", "old title"},
        {"CDTitles/Logo.png", "logo"},
        {"Data/data_version.bin", "1.00"},
        {"Updater/korvanth-updater.exe", "updater 1"},
    };
    for (const auto& [path, content] : old_files) write_file(old_build_ + "/" + path, content);
    // Of the newer build's differences, the two changed files, two new ones and one removed title
    // count; the record and updater changes never do.
    std::map<std::string, std::string> new_files = old_files;
    new_files.erase("CDTitles/Old.png");
    new_files["Songs/Pack One/Lost/Lost.kv"] = "lost chart 2";
    new_files["Songs/Pack Two/Found/Found.mp3"] = "found audio";
    new_files["Program/Korvanth.exe"] = "game 2";
    new_files["Data/readme.txt"] = "read me";
    new_files["Data/data_version.bin"] = "1.01";
    new_files["Updater/korvanth-updater.exe"] = "updater 2";
    for (const auto& [path, content] : new_files) write_file(build_ + "/" + path, content);
    // init leaves the tree at 1.00, so the publishes below land in the folders 1.01 and 1.02.
    ASSERT_EQ(run_tool({"init", root_}).status, 0);
  }
  void TearDown() override { remove_tree(dir_); }

  tool_run add_since(std::string build, std::string old_build) {
    // Every add is signed with the operator key, so the later check with operator.pub can verify
    // the indexes and snapshots.
    return run_tool({"add", root_, build, "--since", old_build, "--sign", keys_dir() + "/operator.key"});
  }

  // Install path and SHA-256 of every file of `build` that an installation holds from it.
  static std::map<std::string, std::string> hash_build(std::string build) {
    std::map<std::string, std::string> hashes;
    for (const std::string& path : split(list_files(build), "\n")) {
      // Mirrors what list_build leaves out: the version record and everything below Updater/.
      // `rfind(prefix, 0) == 0` is a starts-with test.
      bool left_out = path == "Data/data_version.bin" || path.rfind("Updater/", 0) == 0;
      if (path.empty() || left_out) continue;
      // A failed hash is reported as a test failure, but the loop goes on and stores whatever
      // value came back.
      result<file_hash> hashed = hash_file(build + "/" + path);
      EXPECT_TRUE(hashed.ok()) << path << ": " << hashed.error;
      hashes[path] = hashed.value.sha256;
    }
    return hashes;
  }

  std::string dir_, root_, old_build_, build_;
};

TEST_F(AddSinceTest, PublishesExactlyWhatChangedAndWarnsOfWhatPlayersKeep) {
  // The first build against nothing: all of it but the record and the updater.
  tool_run first = add_since(old_build_, dir_ + "/empty");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  // The staging layout drops the build's own folders, so Program/Korvanth.exe becomes
  // Korvanth.exe, Songs/Pack One/Lost becomes Songs/Lost, and metrics.ini sits at the top. The
  // record and the updater appear nowhere.
  EXPECT_EQ(list_files(root_ + "/game_data/1.01"),
            "1.01_cdtitles.txt\n1.01_ejecutable.txt\n1.01_index.txt\n1.01_index.txt.minisig\n"
            "1.01_metrics.txt\n1.01_snapshot.txt\n1.01_snapshot.txt.minisig\n1.01_songs.txt\n"
            "CDTitles/Logo.png\nCDTitles/Old.png\nKorvanth.exe\nSongs/Lost/Lost.kv\n"
            "Songs/Lost/Lost.mp3\nmetrics.ini\n");

  tool_run second = add_since(build_, old_build_);
  ASSERT_EQ(second.status, 0) << second.err;
  // A file only the older build has yields a warning on stderr, not a failure; the status stays 0.
  EXPECT_EQ(second.err, "warning: " + old_build_ + "/CDTitles/Old.png is not in " + build_ +
                            "; players keep it, since an update cannot remove a file\n");
  std::string v = root_ + "/game_data/1.02";
  // The byte counts come from the contents: songs 23 = "lost chart 2" (12) + "found audio" (11),
  // the executable "game 2" is 6, the others file "read me" is 7, and the total is 36.
  EXPECT_EQ(second.out.substr(0, second.out.find("published")),
            "publishing version 1.02 from " + build_ + ":\n" +
                "  1.02_songs.txt: 2 entries, 2 files, 23 bytes\n" +
                "  1.02_ejecutable.txt: 1 entry, 1 file, 6 bytes\n" +
                "  1.02_others.txt: 1 entry, 1 file, 7 bytes\n" +
                "  in all: 4 files, 36 bytes\n");
  // The four changed or new files with their manifests, nothing else.
  EXPECT_EQ(list_files(v),
            "1.02_ejecutable.txt\n1.02_index.txt\n1.02_index.txt.minisig\n1.02_others.txt\n"
            "1.02_snapshot.txt\n1.02_snapshot.txt.minisig\n1.02_songs.txt\nKorvanth.exe\n"
            "Songs/Found/Found.mp3\nSongs/Lost/Lost.kv\nothers_files/readme.txt\n");
  // Each song is listed as its name, then its pack's name.
  EXPECT_EQ(read_file(v + "/1.02_songs.txt"), "Lost\nPack One\nFound\nPack Two\n");
  // The others manifest pairs the name served under others_files with the backslash local path the
  // build held the file at.
  EXPECT_EQ(read_file(v + "/1.02_others.txt"), "readme.txt\n..\\Data\\readme.txt\n");
  EXPECT_EQ(read_file(v + "/Songs/Lost/Lost.kv"), "lost chart 2");

  // An installation at 1.01, updated: the new build, and the title it kept.
  snapshot_parse snapshot = parse_snapshot(read_file(v + "/1.02_snapshot.txt"));
  ASSERT_TRUE(snapshot.ok) << snapshot.error;
  std::map<std::string, std::string> installed;
  for (const auto& [path, entry] : snapshot.snapshot.entries) installed[path] = entry.sha256;
  // An updated installation holds every counted file of the new build plus the title it kept, with
  // that title's old hash, since an update cannot remove it.
  std::map<std::string, std::string> expected = hash_build(build_);
  expected["CDTitles/Old.png"] = hash_build(old_build_)["CDTitles/Old.png"];
  EXPECT_EQ(installed, expected);

  tool_run check = run_tool({"check", root_, "--key", keys_dir() + "/operator.pub"});
  EXPECT_EQ(check.status, 0) << check.out;
}

TEST_F(AddSinceTest, RefusesABuildThatChangedNothing) {
  ASSERT_EQ(add_since(old_build_, dir_ + "/empty").status, 0);
  ASSERT_EQ(add_since(build_, old_build_).status, 0);
  // Each refusal must leave the whole tree byte for byte as it was.
  std::string before = read_tree(root_);

  // The same content, only the record and the updater differing, and the same folder.
  std::string copy = dir_ + "/copy";
  // The copy differs from build_ only in left-out files, so against build_ it brings nothing.
  fs::copy(build_, copy, fs::copy_options::recursive);
  write_file(copy + "/Data/data_version.bin", "9.99");
  write_file(copy + "/Updater/korvanth-updater.exe", "updater 9");
  for (std::string old_build : {copy, build_}) {
    SCOPED_TRACE(old_build);
    tool_run same = add_since(build_, old_build);
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.out, "");
    EXPECT_EQ(same.err, "nothing was published:\n" + build_ +
                            ": nothing new: every file in it is in " + old_build +
                            " with the same bytes; publish a build that differs from the one " +
                            "players have\n");
    EXPECT_EQ(read_tree(root_), before);
  }

  // The same two builds again: 1.02 brought all of it already.
  tool_run again = add_since(build_, old_build_);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find(build_ + ": nothing new: version 1.02 already installs every file in "
                                    "it (4 files) as it is"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(read_tree(root_), before);
}

}  // namespace
