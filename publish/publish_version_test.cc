/*
 * Tests init_tree, add_version and publish_staged against a temporary server root and staging
 * folder, both made fresh for each test and removed after it. A test starts a tree with init_tree,
 * stages files, publishes them, then checks game_data by its listing, file contents, parsed index,
 * signature and permission bits. Refusals are checked by comparing a snapshot of the whole root
 * taken before the call with one taken after, so a partial write or a leftover temporary folder
 * would show. Signing examples take their keys from the folder named by KORVANTH_TEST_KEYS.
 */
#include "publish_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "index_files.h"
#include "server_tree.h"
#include "signature.h"
#include "temp_dir.h"

namespace {

class PublishVersionTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    staging_ = make_temp_dir();
  }
  void TearDown() override {
    remove_tree(root_);
    remove_tree(staging_);
  }

  // Each staged file holds "content of " and its staged path, so a published copy can be traced
  // back to the place it was staged from, even when publishing moves it.
  void stage(std::string relative) { write_file(staging_ + "/" + relative, "content of " + relative); }
  std::string game_data(std::string relative) { return root_ + "/game_data/" + relative; }

  // Everything under the root, names and contents, to see that nothing changed.
  std::string snapshot() { return ::read_tree(root_); }

  std::string root_;
  std::string staging_;
};

// The first init goes to a nested path that does not exist yet, so init_tree creates the folders
// above game_data as well.
TEST_F(PublishVersionTest, InitWritesTheVersionWithTwoDecimalsOnce) {
  publish_result result = init_tree(root_ + "/new/root", 100);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(read_file(root_ + "/new/root/game_data/actual_version.txt"), "1.00");

  // 250 hundredths are written as "2.50", and game_data holds nothing but the version file
  // afterwards.
  ASSERT_TRUE(init_tree(root_, 250).ok);
  EXPECT_EQ(read_file(game_data("actual_version.txt")), "2.50");
  EXPECT_EQ(list_files(root_ + "/game_data"), "actual_version.txt\n");
  EXPECT_EQ(read_current_version(root_).hundredths, 250);

  // A second init on a started root is refused with a single problem, and the version file keeps
  // its earlier text.
  result = init_tree(root_, 100);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0], root_ + "/game_data: already exists; a tree is started once");
  EXPECT_EQ(read_file(game_data("actual_version.txt")), "2.50");
}

// Staged paths are remapped: a song loses its pack folder (Songs/Pack A/Song One becomes
// Songs/Song One), the program goes to the folder's top, and Data files go under others_files.
TEST_F(PublishVersionTest, AddPublishesFilesAndManifestsTheWayTheUpdaterReadsThem) {
  ASSERT_TRUE(init_tree(root_, 100).ok);
  for (const char* relative :
       {"Songs/Pack A/Song One/Song One.mp3", "Songs/Pack A/Song One/Song One-bg.png",
        "Songs/Pack B/Two/Two.ogg", "CDTitles/Logo.png", "Program/Korvanth.exe",
        "Data/readme.txt"})
    stage(relative);
  publish_result result = add_version(root_, staging_, "");
  ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
  // 100 hundredths plus one gives 101, written as "1.01".
  EXPECT_EQ(result.hundredths, 101);
  EXPECT_EQ(read_file(game_data("actual_version.txt")), "1.01");
  // No metrics, no courses: no manifest for them.
  EXPECT_EQ(list_files(game_data("1.01")),
            "1.01_cdtitles.txt\n1.01_ejecutable.txt\n1.01_index.txt\n1.01_others.txt\n"
            "1.01_snapshot.txt\n1.01_songs.txt\n"
            "CDTitles/Logo.png\nKorvanth.exe\nSongs/Song One/Song One-bg.png\n"
            "Songs/Song One/Song One.mp3\nSongs/Two/Two.ogg\nothers_files/readme.txt\n");
  // Each song gives two lines, its name and then its pack.
  EXPECT_EQ(read_file(game_data("1.01/1.01_songs.txt")), "Song One\nPack A\nTwo\nPack B\n");
  EXPECT_EQ(read_file(game_data("1.01/1.01_cdtitles.txt")), "Logo\n");
  EXPECT_EQ(read_file(game_data("1.01/1.01_ejecutable.txt")), "1");
  // The others manifest gives the file's name, then its place in the installation written with
  // backslashes.
  EXPECT_EQ(read_file(game_data("1.01/1.01_others.txt")), "readme.txt\n..\\Data\\readme.txt\n");
  EXPECT_EQ(read_file(game_data("1.01/Songs/Song One/Song One-bg.png")),
            "content of Songs/Pack A/Song One/Song One-bg.png");
  EXPECT_EQ(read_file(game_data("1.01/others_files/readme.txt")), "content of Data/readme.txt");
  // The web server runs as another user.
  namespace fs = std::filesystem;
  // Masked with perms::all, so only the permission bits are compared: folders 0755, files 0644.
  EXPECT_EQ(fs::status(game_data("1.01/Songs/Two")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(game_data("1.01/Songs/Two/Two.ogg")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));
  EXPECT_EQ(fs::status(game_data("actual_version.txt")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));
}

// The next version is the current one plus one hundredth. The folder name drops trailing zeros
// while the version file keeps two decimals: 109 becomes 110, giving folder "1.1" and file "1.10";
// 199 becomes 200, giving "2" and "2.00".
TEST_F(PublishVersionTest, CountsVersionsInWholeHundredthsAndNamesFoldersByTheirText) {
  struct example {
    long long current;
    std::string folder;
    std::string version_file;
  };
  // One metrics file, staged once and published into every example's own root, gives a metrics
  // manifest and metrics.ini at the folder's top.
  stage("Themes/Velmoor/metrics.ini");
  for (const example& e : {example{109, "1.1", "1.10"}, example{199, "2", "2.00"},
                           example{28, "0.29", "0.29"}, example{99998, "999.99", "999.99"}}) {
    std::string root = make_temp_dir();
    ASSERT_TRUE(init_tree(root, e.current).ok);
    publish_result result = add_version(root, staging_, "");
    EXPECT_TRUE(result.ok) << testing::PrintToString(result.problems);
    EXPECT_EQ(read_file(root + "/game_data/actual_version.txt"), e.version_file);
    EXPECT_EQ(list_files(root + "/game_data"),
              e.folder + "/" + e.folder + "_index.txt\n" + e.folder + "/" + e.folder +
                  "_metrics.txt\n" + e.folder + "/" + e.folder + "_snapshot.txt\n" + e.folder +
                  "/metrics.ini\nactual_version.txt\n");
    // The index records the version in hundredths, checked apart from the folder's name.
    index_parse index = parse_version_index(read_file(root + "/game_data/" + e.folder + "/" +
                                                      e.folder + "_index.txt"));
    EXPECT_EQ(index.index.hundredths, e.current + 1) << index.error;
    remove_tree(root);
  }
  // Past the highest version the updater takes.
  std::string root = make_temp_dir();
  // A tree at 99999 ("999.99") has no next version the updater takes; the add is refused and no
  // folder is made.
  ASSERT_TRUE(init_tree(root, 99999).ok);
  EXPECT_FALSE(add_version(root, staging_, "").ok);
  EXPECT_EQ(list_files(root + "/game_data"), "actual_version.txt\n");
  remove_tree(root);
}

// A first add publishes 1.01, so each refusal below is tried on a tree that already has a version;
// `before` is that tree.
TEST_F(PublishVersionTest, ARefusedAddLeavesTheTreeAsItWas) {
  ASSERT_TRUE(init_tree(root_, 100).ok);
  stage("CDTitles/Logo.png");
  ASSERT_TRUE(add_version(root_, staging_, "").ok);
  std::string before = snapshot();

  struct example {
    std::string name;
    std::string setup;  // what to break
    std::string key;    // the secret key to sign with
    std::string expected;
  };
  std::string keys = KORVANTH_TEST_KEYS;
  // Each example breaks one thing: a file under Songs outside a song folder, a staging left empty,
  // a 1.02 folder made beforehand, a key path that does not exist, and a public key given as the
  // secret key.
  const example examples[] = {
      {"stray file", "stray", "", "Songs/readme.txt: is no file"},
      {"nothing to publish", "empty", "", ": holds nothing to publish"},
      {"next folder exists", "next folder", "", "/game_data/1.02: already exists"},
      {"no secret key", "", keys + "/absent.key", keys + "/absent.key: cannot be read"},
      {"a key minisign refuses", "", keys + "/operator.pub",
       "signing with " + keys + "/operator.pub failed: minisign failed"},
  };
  for (const example& e : examples) {
    std::string staging = make_temp_dir();
    // A new CD title in every staging means that, apart from what the example breaks, the add
    // would have something to publish.
    write_file(staging + "/CDTitles/New.png", "new");
    if (e.setup == "stray") write_file(staging + "/Songs/readme.txt", "x");
    if (e.setup == "empty") std::filesystem::remove_all(staging + "/CDTitles");
    if (e.setup == "next folder") std::filesystem::create_directory(game_data("1.02"));
    // When the example makes 1.02 itself, the tree is expected to keep that empty folder, so its
    // snapshot is taken after the setup.
    std::string expected_tree = e.setup == "next folder" ? snapshot() : before;
    publish_result result = add_version(root_, staging, e.key);
    EXPECT_FALSE(result.ok) << e.name;
    std::string problems = testing::PrintToString(result.problems);
    // Matched by substring, since each problem begins with a path the example does not spell out
    // whole.
    EXPECT_NE(problems.find(e.expected), std::string::npos) << e.name << ": " << problems;
    EXPECT_EQ(snapshot(), expected_tree) << e.name;
    // Removing 1.02 after every example lets the next one start from `before`; where no folder was
    // made, this does nothing.
    std::filesystem::remove(game_data("1.02"));
    remove_tree(staging);
  }

  // A file that vanishes after the scan fails the copy half way.
  write_file(staging_ + "/Songs/Pack/Song/Song.mp3", "x");
  write_file(staging_ + "/Songs/Pack/Song/Song.ogg", "y");
  // The scan runs before Song.ogg is removed, so it passes and the failure comes only while files
  // are copied.
  staging_scan scan = scan_staging(staging_);
  ASSERT_TRUE(scan.problems.empty());
  std::filesystem::remove(staging_ + "/Songs/Pack/Song/Song.ogg");
  std::ostringstream plan;
  publish_result result = publish_staged(root_, scan, {}, plan);
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_NE(result.problems[0].find("Song.ogg: cannot copy"), std::string::npos) << result.problems[0];
  EXPECT_EQ(snapshot(), before);  // no temporary folder left either
}

// An unsigned add writes an index listing the version folder's files, and no signature file.
TEST_F(PublishVersionTest, AddIndexesTheVersionFolderAndSignsTheIndexWithAKey) {
  ASSERT_TRUE(init_tree(root_, 100).ok);
  for (const char* relative : {"Songs/Pack A/Song One/Song One.mp3",
                               "Songs/Pack A/Song One/Song One.kv", "Courses/oni/Hard.crs",
                               "Data/Notes/readme.txt"})
    stage(relative);
  ASSERT_TRUE(add_version(root_, staging_, "").ok);
  index_parse index = parse_version_index(read_file(game_data("1.01/1.01_index.txt")));
  ASSERT_TRUE(index.ok) << index.error;
  EXPECT_EQ(index.index.hundredths, 101);
  // Every file of the folder as the web server hands it out, manifests too.
  std::string listed;
  // The index lists the manifests and the published files but not the index or the snapshot
  // themselves.
  for (const auto& [path, entry] : index.index.entries) listed += path + "\n";
  EXPECT_EQ(listed,
            "1.01_onis.txt\n1.01_others.txt\n1.01_songs.txt\nCourses/oni/Hard.crs\n"
            "Songs/Song One/Song One.kv\nSongs/Song One/Song One.mp3\nothers_files/readme.txt\n");
  std::vector<folder_problem> differences =
      compare_index(index.index, 101, list_version_files(game_data("1.01"), 101));
  // The message after << is only evaluated when the check fails, so differences[0] exists whenever
  // it is read.
  EXPECT_TRUE(differences.empty()) << differences[0].path << ": " << differences[0].why;
  EXPECT_FALSE(path_exists(game_data("1.01/1.01_index.txt.minisig")));

  std::string keys = KORVANTH_TEST_KEYS;
  // Something new: the same folder again is refused.
  stage("Courses/oni/Hard.png");
  ASSERT_TRUE(add_version(root_, staging_, keys + "/operator.key").ok);
  std::string text = read_file(game_data("1.02/1.02_index.txt"));
  std::string signature = read_file(game_data("1.02/1.02_index.txt.minisig"));
  EXPECT_EQ(parse_version_index(text).index.hundredths, 102);
  public_key operator_key = parse_public_key(read_file(keys + "/operator.pub"));
  public_key stranger_key = parse_public_key(read_file(keys + "/stranger.pub"));
  // An empty result means the signature verified: it does with operator.pub, and it does not with
  // stranger.pub.
  EXPECT_EQ(verify_signature(text, signature, operator_key), "");
  EXPECT_NE(verify_signature(text, signature, stranger_key), "");
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(game_data("1.02/1.02_index.txt.minisig")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));
  EXPECT_EQ(read_file(game_data("actual_version.txt")), "1.02");
}

// With no init, the add is refused and nothing at all is written under the root.
TEST_F(PublishVersionTest, AddNeedsAStartedTree) {
  stage("CDTitles/Logo.png");
  publish_result result = add_version(root_, staging_, "");
  EXPECT_FALSE(result.ok);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_NE(result.problems[0].find("start the tree with init"), std::string::npos);
  EXPECT_EQ(list_files(root_), "");
}

}  // namespace
