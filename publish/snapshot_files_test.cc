/*
 * Publishes three versions into a temporary tree and checks the snapshots as text, by signature
 * and through check_tree. It also rebuilds them with write_missing_snapshots, makes signing fail,
 * and corrupts lines one at a time. Each staged file's content is its path, " of " and its
 * version, so line_of can predict every line's hash and size.
 */
#include "snapshot_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "check_tree.h"
#include "content_hash.h"
#include "publish_version.h"
#include "signature.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The folder named by the KORVANTH_TEST_KEYS build definition; operator and stranger key files are
// read from it.
std::string keys_dir() { return KORVANTH_TEST_KEYS; }

// The line of one file, as the snapshot must hold it.
std::string line_of(std::string content, std::string folder, std::string server_path,
                    std::string install_path) {
  // Hash, byte count, origin folder and server path, then a tab and the install path. For "x" in
  // 1.03 as others_files/x, this gives its SHA-256 then " 1 1.03 others_files/x\tData/x\n".
  return compute_sha256(content).value + " " + std::to_string(content.size()) + " " + folder + " " +
         server_path + "\t" + install_path + "\n";
}

// Three versions, each a new executable; the readme of 1.01 comes again in 1.03.
class PublishSnapshots : public testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    // The tree starts at 100 hundredths, so the first add is 1.01.
    ASSERT_TRUE(init_tree(root_, 100).ok);
  }
  void TearDown() override { remove_tree(root_); }

  void add(std::vector<std::string> files, std::string version, std::string key) {
    std::string staging = make_temp_dir();
    for (const std::string& file : files) write_file(staging + "/" + file, file + " of " + version);
    publish_result result = add_version(root_, staging, key);
    remove_tree(staging);
    ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
  }
  // 1.02 rewrites the executable and adds a theme file. 1.03 rewrites the executable and the
  // readme, so at 1.03 the mp3 still comes from 1.01.
  void add_three(std::string key) {
    add({"Songs/P/A/A.mp3", "Program/Korvanth.exe", "Data/readme.txt"}, "1.01", key);
    add({"Program/Korvanth.exe", "Themes/Velmoor/metrics.ini"}, "1.02", key);
    add({"Program/Korvanth.exe", "Data/readme.txt"}, "1.03", key);
  }

  std::string snapshot_file(long long hundredths) {
    return root_ + "/game_data/" + get_snapshot_path(hundredths);
  }
  // Lines in install-path order, each naming the last version to write that path.
  std::string expected_103() {
    return "snapshot 1.03\n" +
           line_of("Data/readme.txt of 1.03", "1.03", "others_files/readme.txt", "Data/readme.txt") +
           line_of("Program/Korvanth.exe of 1.03", "1.03", "Korvanth.exe", "Program/Korvanth.exe") +
           line_of("Songs/P/A/A.mp3 of 1.01", "1.01", "Songs/A/A.mp3", "Songs/P/A/A.mp3") +
           line_of("Themes/Velmoor/metrics.ini of 1.02", "1.02", "metrics.ini",
                   "Themes/Velmoor/metrics.ini");
  }
  // Empty means the .minisig beside the snapshot verifies against the named public key.
  std::string verify(long long hundredths, std::string key_name) {
    return verify_signature(read_file(snapshot_file(hundredths)),
                            read_file(snapshot_file(hundredths) + ".minisig"),
                            parse_public_key(read_file(keys_dir() + "/" + key_name + ".pub")));
  }
  // Everything under the root, names and contents.
  std::string tree() { return ::read_tree(root_); }

  std::string root_;
};

TEST_F(PublishSnapshots, AddWritesEachVersionsSnapshotWithTheLastWriterOfEachFile) {
  add_three(keys_dir() + "/operator.key");
  EXPECT_EQ(read_file(snapshot_file(101)),
            "snapshot 1.01\n" +
                line_of("Data/readme.txt of 1.01", "1.01", "others_files/readme.txt",
                        "Data/readme.txt") +
                line_of("Program/Korvanth.exe of 1.01", "1.01", "Korvanth.exe",
                        "Program/Korvanth.exe") +
                line_of("Songs/P/A/A.mp3 of 1.01", "1.01", "Songs/A/A.mp3", "Songs/P/A/A.mp3"));
  EXPECT_EQ(read_file(snapshot_file(103)), expected_103());
  for (long long v : {101, 102, 103}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(verify(v, "operator"), "");
    // Signed with operator.key, so each snapshot must fail with stranger.pub.
    EXPECT_NE(verify(v, "stranger"), "");
  }
  // The snapshot vouches for the folder beside the index, not as one of its files.
  EXPECT_EQ(read_file(root_ + "/game_data/1.03/1.03_index.txt").find("snapshot"), std::string::npos);
  tree_check check = check_tree(root_, keys_dir() + "/operator.pub");
  EXPECT_TRUE(check.problems.empty()) << testing::PrintToString(check.problems);

  // Without the previous snapshot, add computes it from every folder.
  fs::remove(snapshot_file(103));
  fs::remove(snapshot_file(103) + ".minisig");
  add({"Program/Korvanth.exe"}, "1.04", keys_dir() + "/operator.key");
  std::string text = read_file(snapshot_file(104));
  EXPECT_NE(text.find(line_of("Program/Korvanth.exe of 1.04", "1.04", "Korvanth.exe",
                              "Program/Korvanth.exe")),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(line_of("Data/readme.txt of 1.03", "1.03", "others_files/readme.txt",
                              "Data/readme.txt")),
            std::string::npos)
      << text;
}

TEST_F(PublishSnapshots, IndexWritesTheSnapshotsATreeLacksAndSignsThem) {
  add_three("");
  // Published unsigned and then stripped of all three snapshots, so index must write and sign each
  // one.
  for (long long v : {101, 102, 103}) fs::remove(snapshot_file(v));
  index_run run = write_missing_snapshots(root_, keys_dir() + "/operator.key");
  EXPECT_TRUE(run.problems.empty()) << testing::PrintToString(run.problems);
  EXPECT_EQ(run.summary, "3 snapshots written, 3 signed, 0 there before");
  EXPECT_EQ(read_file(snapshot_file(103)), expected_103());
  EXPECT_EQ(verify(103, "operator"), "");

  // Written and signed: nothing more to do, and nothing changes.
  std::string before = tree();
  // Every snapshot now exists with a signature, so the plan skips all of them and the tree stays
  // byte for byte the same.
  run = write_missing_snapshots(root_, keys_dir() + "/operator.key");
  EXPECT_TRUE(run.done.empty());
  EXPECT_EQ(run.summary, "0 snapshots written, 0 signed, 3 there before");
  EXPECT_EQ(tree(), before);
}

TEST_F(PublishSnapshots, AFailedSigningLeavesTheTreeUnchanged) {
  add_three("");
  fs::remove(snapshot_file(102));
  // One key file is absent, and the other is a public key given as a secret key; both make signing
  // fail.
  for (std::string key : {keys_dir() + "/absent.key", keys_dir() + "/operator.pub"}) {
    SCOPED_TRACE(key);
    std::string before = tree();
    index_run run = write_missing_snapshots(root_, key);
    ASSERT_FALSE(run.problems.empty());
    // The last problem must say nothing was written, and the tree must equal its earlier copy.
    EXPECT_NE(run.problems.back().find("no snapshot or signature was written"), std::string::npos)
        << run.problems.back();
    EXPECT_EQ(tree(), before);

    std::string staging = make_temp_dir();
    write_file(staging + "/Program/Korvanth.exe", "exe");
    // add_version with the same key must fail without touching the tree either.
    EXPECT_FALSE(add_version(root_, staging, key).ok);
    remove_tree(staging);
    EXPECT_EQ(tree(), before);
  }
}

TEST_F(PublishSnapshots, CheckFindsTheLinesThatLie) {
  add_three(keys_dir() + "/operator.key");
  std::string right = expected_103();
  std::string exe = line_of("Program/Korvanth.exe of 1.03", "1.03", "Korvanth.exe",
                            "Program/Korvanth.exe");
  std::string exe_hash = compute_sha256("Program/Korvanth.exe of 1.03").value;
  std::string exe_size = std::to_string(std::string("Program/Korvanth.exe of 1.03").size());
  struct lie {
    std::string name;
    std::string line;  // in place of the executable's; empty: left out
    std::string problem;
  };
  // Each lie changes one field of the executable's line and keeps the rest right, so exactly one
  // of compare_snapshot's checks fires.
  const lie lies[] = {
      {"another hash", std::string(64, '0') + " " + exe_size + " 1.03 Korvanth.exe\tProgram/Korvanth.exe\n",
       "the line of \"Program/Korvanth.exe\" does not match the file's SHA-256"},
      {"another size", exe_hash + " 1 1.03 Korvanth.exe\tProgram/Korvanth.exe\n",
       "the line of \"Program/Korvanth.exe\" says 1 bytes, the file holds " + exe_size},
      {"an older origin", exe_hash + " " + exe_size + " 1.02 Korvanth.exe\tProgram/Korvanth.exe\n",
       "the line of \"Program/Korvanth.exe\" names 1.02/Korvanth.exe, but the last version to "
       "write it is 1.03/Korvanth.exe"},
      {"the line missing", "",
       "has no line for \"Program/Korvanth.exe\", which version 1.03 writes"},
  };
  std::string file = snapshot_file(103);
  for (const lie& l : lies) {
    SCOPED_TRACE(l.name);
    std::string text = right;
    text.replace(text.find(exe), exe.size(), l.line);
    write_file(file, text);
    // With an empty key, the lie itself is the only problem expected.
    tree_check check = check_tree(root_, "");
    EXPECT_EQ(check.problems, std::vector<std::string>{file + ": " + l.problem});
  }
  // A line for a path no version writes is reported from the found side.
  write_file(file, right + line_of("x", "1.03", "others_files/x", "Data/x"));
  EXPECT_EQ(check_tree(root_, "").problems,
            std::vector<std::string>{file + ": has a line for \"Data/x\", which no version writes"});

  // Right again, but not what was signed.
  write_file(file, right);
  EXPECT_TRUE(check_tree(root_, keys_dir() + "/operator.pub").problems.empty());
  // One extra newline changes the signed bytes, so the last problem must be the signature's.
  write_file(file, right + "\n");
  tree_check check = check_tree(root_, keys_dir() + "/operator.pub");
  ASSERT_FALSE(check.problems.empty());
  EXPECT_NE(check.problems.back().find(".minisig: does not vouch for the snapshot"), std::string::npos)
      << check.problems.back();
}

TEST_F(PublishSnapshots, AFolderThatCannotBeReadStopsTheSnapshotsFromItOn) {
  add_three("");
  for (long long v : {101, 102, 103}) fs::remove(snapshot_file(v));
  // A link to nothing in 1.02 makes that folder's listing report a problem, which stops 1.02 and
  // every later snapshot.
  fs::create_symlink("nowhere.png", root_ + "/game_data/1.02/Broken.png");
  index_run run = write_missing_snapshots(root_, "");
  // The link's problem is told once, though 1.03's build carries it too, and then 1.02 and 1.03
  // each get "not written".
  EXPECT_EQ(run.problems,
            (std::vector<std::string>{
                root_ + "/game_data/1.02/Broken.png: is a link to nothing",
                snapshot_file(102) + ": not written", snapshot_file(103) + ": not written"}));
  // 1.01 lies below the broken folder, so it is still written.
  EXPECT_EQ(run.done, std::vector<std::string>{snapshot_file(101) + ": written"});
  EXPECT_FALSE(path_exists(snapshot_file(103)));
}

}  // namespace
