/*
 * Tests for the index command and its planner, on a tree that init_tree makes at version 103 with
 * three version folders, each holding a titles file and one logo. Where nothing should be written,
 * a test compares the tree snapshot before and after. Indexes are checked by parsing them and
 * comparing them with a fresh listing, and signatures by verifying them with the public keys in
 * the test key directory. The last test runs plan_missing_snapshots as well, so the index and
 * snapshot plans are held to the same shape.
 */
#include "index_writing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "index_files.h"
#include "publish_version.h"
#include "snapshot_files.h"
#include "signature.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A macro gives the directory. It holds the operator and stranger key pairs; absent.key is a name
// that signing is expected to fail on.
std::string keys_dir() { return KORVANTH_TEST_KEYS; }

std::string describe(const std::vector<folder_problem>& problems) {
  std::string text;
  for (const folder_problem& problem : problems) text += problem.path + ": " + problem.why + "\n";
  return text;
}

// A tree made by hand: versions 1.01 to 1.03, 1.02 with an index already.
class PublishIndexTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    // The current version is 103, so every run plans up to 1.03.
    ASSERT_TRUE(init_tree(root_, 103).ok);
    for (std::string v : {"1.01", "1.02", "1.03"}) {
      write_file(folder(v) + "/" + v + "_cdtitles.txt", "Logo " + v + "\n");
      write_file(folder(v) + "/CDTitles/Logo " + v + ".png", "logo of " + v);
    }
    // 1.02's index is formatted from its folder's listing before the index exists, so it lists
    // exactly the two files and matches.
    write_file(folder("1.02") + "/1.02_index.txt",
               format_version_index(102, list_version_files(folder("1.02"), 102).files));
  }
  void TearDown() override { remove_tree(root_); }

  // Folder and file names use the dotted form "1.02", while the functions under test take
  // hundredths, 102.
  std::string folder(std::string version) { return root_ + "/game_data/" + version; }
  std::string index_of(std::string version) {
    return folder(version) + "/" + version + "_index.txt";
  }

  // Compared before and after a run to show the tree did not change.
  std::string snapshot() { return ::read_tree(root_); }

  // Empty when the index of `version` is right for its folder as it is now.
  std::string check_index(std::string version, long long hundredths) {
    index_parse parsed = parse_version_index(read_file(index_of(version)));
    if (!parsed.ok) return parsed.error;
    return describe(
        compare_index(parsed.index, hundredths, list_version_files(folder(version), hundredths)));
  }

  // Empty when the index's .minisig verifies with `key_name`.pub; a wrong key or bad signature
  // gives a message.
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
  // Each folder holds two files, the titles text and the logo. 1.02 already has an index, so only
  // 1.01 and 1.03 are written.
  EXPECT_EQ(run.done, (std::vector<std::string>{index_of("1.01") + ": written, 2 files",
                                                index_of("1.03") + ": written, 2 files"}));
  EXPECT_EQ(run.summary, "2 indexes written, 1 there before");
  EXPECT_EQ(check_index("1.01", 101), "");
  EXPECT_EQ(check_index("1.03", 103), "");
  EXPECT_EQ(read_file(index_of("1.02")), before_102);
  EXPECT_FALSE(path_exists(index_of("1.01") + ".minisig"));
  // The test expects mode 0644 on a written index.
  EXPECT_EQ(fs::status(index_of("1.01")).permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));

  // An index is not rewritten, even when its folder changed since.
  write_file(folder("1.01") + "/CDTitles/Logo 1.01.png", "another logo");
  // The changed logo makes 1.01's index stale, yet the run counts all three as there before and
  // leaves the snapshot the same.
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
  // The index was formatted before this write, so the logo's size and hash no longer match it.
  write_file(folder("1.03") + "/CDTitles/Logo 1.03.png", "changed after indexing");
  std::string before_103 = read_file(index_of("1.03"));

  // With a key: 1.01 is written and signed, 1.02 is only signed, and 1.03 is refused.
  index_run run = write_missing_indexes(root_, keys_dir() + "/operator.key");
  EXPECT_EQ(run.problems,
            std::vector<std::string>{
                index_of("1.03") + ": does not match its folder (see check), so it is not signed"});
  EXPECT_EQ(run.done, (std::vector<std::string>{index_of("1.01") + ": written, 2 files",
                                                index_of("1.01") + ".minisig: signed",
                                                index_of("1.02") + ".minisig: signed"}));
  // 1 written (1.01), 2 signed (1.01 and 1.02), 2 there before (1.02 and 1.03).
  EXPECT_EQ(run.summary, "1 index written, 2 signed, 2 there before");
  EXPECT_EQ(verify("1.01", "operator"), "");
  EXPECT_EQ(verify("1.02", "operator"), "");
  // Verifying with another key's public half must fail.
  EXPECT_NE(verify("1.02", "stranger"), "");
  EXPECT_EQ(read_file(index_of("1.03")), before_103);
  EXPECT_FALSE(path_exists(index_of("1.03") + ".minisig"));
  EXPECT_EQ(fs::status(index_of("1.01") + ".minisig").permissions() & fs::perms::all,
            static_cast<fs::perms>(0644));

  // A signature there is never replaced, not even by another key's.
  std::string signature = read_file(index_of("1.01") + ".minisig");
  // Every index is now present and either signed or refused, so the second key has nothing to do.
  index_run again = write_missing_indexes(root_, keys_dir() + "/stranger.key");
  EXPECT_EQ(again.done, std::vector<std::string>());
  EXPECT_EQ(read_file(index_of("1.01") + ".minisig"), signature);
}

TEST_F(PublishIndexTree, AFailedSigningWritesNothing) {
  // Two ways to fail signing: a key file that is not there, and a public key given as the secret
  // one.
  for (std::string key : {keys_dir() + "/absent.key", keys_dir() + "/operator.pub"}) {
    std::string before = snapshot();
    index_run run = write_missing_indexes(root_, key);
    ASSERT_EQ(run.problems.size(), 1u) << key;
    // The planned 1.01 index and 1.02 signature must both be dropped; the unchanged snapshot
    // confirms it.
    EXPECT_NE(run.problems[0].find("; no index or signature was written"), std::string::npos)
        << run.problems[0];
    EXPECT_TRUE(run.done.empty());
    EXPECT_EQ(snapshot(), before) << key;
  }
}

TEST_F(PublishIndexTree, ReportsWhatItCannotIndexAndIndexesTheRest) {
  // Removing 1.02 leaves a gap between 1.01 and 1.03, which the planner reports rather than skips.
  fs::remove_all(folder("1.02"));
  // A dangling link blocks 1.03's index, yet the run still writes 1.01's.
  fs::create_symlink("nowhere.png", folder("1.03") + "/CDTitles/Broken.png");
  index_run run = write_missing_indexes(root_, "");
  // Problems come in version order; for 1.03, the link's problem comes before the not-written
  // line.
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

// Each kind of record's plan says what to write and what to sign, read from
// the tree as it is, and writes nothing.
TEST_F(PublishIndexTree, PlansWithoutWriting) {
  // list_version_files skips this top-level snapshot name as a version record, so only the
  // snapshot plans see it.
  write_file(folder("1.03") + "/1.03_snapshot.txt", "snapshot 1.03\n");
  struct example {
    std::string name;
    bool snapshots;  // false: indexes
    bool signing;
    std::vector<std::string> pending;  // "VERSION new" or "VERSION sign"
    size_t there_before;
    std::vector<std::string> problems;
  };
  // 1.02 is the only index present without a signature, so only signed plans add "1.02 sign";
  // 1.03's snapshot counts as there before.
  const example examples[] = {
      {"indexes", false, false, {"1.01 new", "1.03 new"}, 1, {}},
      {"indexes, signed", false, true, {"1.01 new", "1.02 sign", "1.03 new"}, 1, {}},
      {"snapshots", true, false, {"1.01 new", "1.02 new"}, 1, {}},
      // What 1.03 holds is no snapshot of the tree, so it is not signed.
      {"snapshots, signed",
       true,
       true,
       {"1.01 new", "1.02 new"},
       1,
       {folder("1.03") + "/1.03_snapshot.txt: does not match the tree (see check), so it is not "
                         "signed"}},
  };
  std::string before = snapshot();
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    result<record_plan> plan = e.snapshots ? plan_missing_snapshots(root_, e.signing)
                                           : plan_missing_indexes(root_, e.signing);
    ASSERT_TRUE(plan.ok()) << plan.error;
    std::string kind = e.snapshots ? "snapshot" : "index";
    EXPECT_EQ(plan.value.noun, kind);
    std::vector<std::string> pending;
    for (const pending_record& record : plan.value.pending) {
      // The version is the name of the folder holding the record; e.g.
      // ".../game_data/1.02/1.02_index.txt" gives "1.02".
      std::string version = fs::path(record.file).parent_path().filename().string();
      EXPECT_EQ(record.file, folder(version) + "/" + version + "_" + kind + ".txt");
      pending.push_back(version + (record.is_new ? " new" : " sign"));
      if (!record.is_new) {
        // A signing record carries the file's text as it stands, so the signature covers the bytes
        // on disk.
        EXPECT_EQ(record.text, read_file(record.file));
      }
    }
    EXPECT_EQ(pending, e.pending);
    EXPECT_EQ(plan.value.there_before, e.there_before);
    EXPECT_EQ(plan.value.problems, e.problems);
    // Each plan, signed or not, leaves the tree unchanged.
    EXPECT_EQ(snapshot(), before);
  }
  // Both planners fail the same way on a root with no tree.
  for (bool snapshots : {false, true}) {
    result<record_plan> none = snapshots ? plan_missing_snapshots(root_ + "/elsewhere", false)
                                         : plan_missing_indexes(root_ + "/elsewhere", false);
    EXPECT_NE(none.error.find("start the tree with init"), std::string::npos) << none.error;
  }
}

}  // namespace
