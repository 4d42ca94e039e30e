/*
 * Tests place_records on a scratch tree holding folder 1.01 with an index and no 1.02. It covers
 * unsigned plans, signed plans and a failing signing. Each case checks the done lines in order,
 * the start of each problem, the summary, and the files left behind.
 */
#include "version_records.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "signature.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string keys_dir() { return KORVANTH_TEST_KEYS; }


// Each record is written before its signature, and one that cannot be
// written is told and goes unsigned while the others are placed.
TEST(PublishPlacement, WritesEachRecordThenItsSignature) {
  struct example {
    std::string name;
    std::vector<pending_record> pending;  // files below the root
    std::string key;                      // below the keys; "": unsigned
    std::vector<std::string> done;        // files below the root, then what was done
    std::vector<std::string> problems;    // the start of each, files below the root
    std::string summary;
  };
  // A record under the absent 1.02 fails to be written and goes unsigned, while the others are
  // still placed. The record that is there already gets only a signature, giving 2 signed. A
  // failing signing returns before any summary, so the summary stays empty.
  const example examples[] = {
      {"nothing to do", {}, "", {}, {}, "0 indexes written, 2 there before"},
      {"one new record",
       {{"1.01/new.txt", "new", true, "written, 2 files"}},
       "",
       {"1.01/new.txt: written, 2 files"},
       {},
       "1 index written, 2 there before"},
      {"a record whose folder is gone",
       {{"1.02/new.txt", "new", true, "written"}, {"1.01/new.txt", "new", true, "written"}},
       "",
       {"1.01/new.txt: written"},
       {"1.02/new.txt: "},
       "1 index written, 2 there before"},
      {"signed: new, there already, and one whose folder is gone",
       {{"1.01/new.txt", "new", true, "written"},
        {"1.01/1.01_index.txt", "there before", false, ""},
        {"1.02/new.txt", "new", true, "written"}},
       "operator.key",
       {"1.01/new.txt: written", "1.01/new.txt.minisig: signed",
        "1.01/1.01_index.txt.minisig: signed"},
       {"1.02/new.txt: "},
       "1 index written, 2 signed, 2 there before"},
      {"a signing that fails writes nothing",
       {{"1.01/new.txt", "new", true, "written"}},
       "absent.key",
       {},
       {"earlier problem",
        keys_dir() + "/absent.key: cannot be read; no index or signature was written"},
       ""},
  };
  public_key key = parse_public_key(read_file(keys_dir() + "/operator.pub"));
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    // The folder 1.01, which holds an index already, and no 1.02.
    std::string root = make_temp_dir();
    write_file(root + "/1.01/1.01_index.txt", "there before");
    std::string before = read_tree(root);
    record_plan plan;
    plan.noun = "index";
    plan.nouns = "indexes";
    // An arbitrary count that the summary must copy as given.
    plan.there_before = 2;
    // Only the failing-signing case carries an earlier problem, to show that plan problems come
    // first.
    if (e.key == "absent.key") plan.problems.push_back("earlier problem");
    for (pending_record record : e.pending) {
      record.file = root + "/" + record.file;
      plan.pending.push_back(record);
    }
    index_run run = place_records(plan, e.key.empty() ? "" : keys_dir() + "/" + e.key);

    std::vector<std::string> done;
    for (const std::string& line : e.done) done.push_back(root + "/" + line);
    EXPECT_EQ(run.done, done);
    ASSERT_EQ(run.problems.size(), e.problems.size()) << testing::PrintToString(run.problems);
    for (size_t i = 0; i < e.problems.size(); ++i) {
      // Problems starting with a version folder are paths below the root; others are matched as
      // written.
      std::string start = e.problems[i][0] == '1' ? root + "/" + e.problems[i] : e.problems[i];
      // rfind at position 0 tests that the problem starts with the expected text.
      EXPECT_EQ(run.problems[i].rfind(start, 0), 0u) << run.problems[i];
    }
    EXPECT_EQ(run.summary, e.summary);
    // When nothing was done, the tree must be unchanged byte for byte.
    if (e.done.empty()) {
      EXPECT_EQ(read_tree(root), before);
    }
    for (const pending_record& record : e.pending) {
      std::string file = root + "/" + record.file;
      // Only records under 1.01 could have been written, so only those are read back.
      if (e.done.empty() || record.file.rfind("1.01/", 0) != 0) continue;
      EXPECT_EQ(read_file(file), record.text);
      if (!e.key.empty()) {
        EXPECT_EQ(verify_signature(record.text, read_file(file + ".minisig"), key), "") << file;
      }
    }
    // Placement never creates the missing folder 1.02.
    EXPECT_FALSE(path_exists(root + "/1.02"));
    remove_tree(root);
  }
}

}  // namespace
