/*
 * Tests check_version against a fake server. Each row publishes an index, and maybe a minisign
 * signature, at version 1.01's path. It then checks whether the version is vouched for, which
 * error text and remedy come back, and whether the parsed index is handed on. Signatures are made
 * at run time with the minisign tool and the test keys, so the operator's and the stranger's keys
 * give real signatures that differ.
 */
#include "version_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_installation.h"
#include "text.h"

namespace {

// A well-formed index of version 1.01: its version line, then one entry of hash, size 5 and file
// name, which the vouched-for rows look for in the parsed index.
const char kIndex[] =
    "version 1.01\n"
    "2f7a3c1b8d9e0f4a5b6c7d8e9f0a1b2c3d4e5f60718293a4b5c6d7e8f9012345 5 1.01_songs.txt\n";

// The minisign signature of `text` by tests/keys/NAME.key.
std::string sign(std::string text, std::string name) {
  std::string dir = make_temp_dir();
  write_file(dir + "/index", text);
  // Paths are single-quoted for the shell; output is discarded and input comes from /dev/null, so
  // minisign cannot wait on the terminal.
  std::string command = "minisign -S -s '" + std::string(KORVANTH_TEST_KEYS) + "/" + name +
                        ".key' -m '" + dir + "/index' >/dev/null 2>&1 </dev/null";
  // An empty signature stands for a failed command; the test asserts on it, so a missing tool or
  // key fails there rather than inside the rows.
  std::string signature = std::system(command.c_str()) == 0 ? read_file(dir + "/index.minisig") : "";
  remove_tree(dir);
  return signature;
}

std::string read_public_key(std::string name) {
  std::vector<std::string> lines = split_lines(read_file(std::string(KORVANTH_TEST_KEYS) + "/" + name + ".pub"));
  // A minisign .pub file holds a comment line and then the base64 key; an empty text means the
  // file had no second line.
  return lines.size() > 1 ? lines[1] : "";
}

struct VersionCheckTest : FakeInstallationTest {};

// What vouches for version 1.01: nothing without a key, its index when it
// has one, and with a key an index signed by that key alone.
TEST_F(VersionCheckTest, AnIndexMustBeWellFormedAndWithAKeySigned) {
  std::string by_operator = sign(kIndex, "operator"), by_stranger = sign(kIndex, "stranger");
  ASSERT_NE("", by_operator);
  ASSERT_NE("", by_stranger);
  struct row {
    const char* what;
    bool with_key;
    std::string index;      // "" for none
    std::string signature;  // "" for none
    std::string error;      // a part of it; "" when the version is vouched for
    bool has_index;
  };
  const std::vector<row> rows = {
      {"no key, no index", false, "", "", "", false},
      {"no key, an index", false, kIndex, "", "", true},
      {"no key, another version's index", false, replace(kIndex, "1.01\n", "1.02\n"), "",
       "is the index of update 1.02", false},
      {"no key, no index at all", false, "version 1.01\nnot a line\n", "", "index cannot be read", false},
      {"a key, no index", true, "", "", "has no index", false},
      {"a key, no signature", true, kIndex, "", "is not signed", false},
      {"a key, a stranger's signature", true, kIndex, by_stranger, "not vouched for", false},
      {"a key, changed after signing", true, replace(kIndex, " 5 ", " 6 "), by_operator, "not vouched for", false},
      {"a key, the operator's signature", true, kIndex, by_operator, "", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Clearing the answers keeps one row's index or signature from being seen by the next row.
    server->answers.clear();
    if (!r.index.empty()) publish_text(server, "1.01/1.01_index.txt", r.index);
    if (!r.signature.empty()) publish_text(server, "1.01/1.01_index.txt.minisig", r.signature);
    version_check check = check_version(101, target, r.with_key ? read_public_key("operator") : "");
    EXPECT_EQ(r.error.empty(), check.ok);
    EXPECT_NE(std::string::npos, check.error.find(r.error)) << check.error;
    // What the server holds is wrong: another run would meet it again.
    if (!check.ok) {
      EXPECT_EQ(fault_remedy::tell_operator, check.remedy);
    }
    // The index is handed on only when the version is vouched for and one is there; every failed
    // row carries none.
    EXPECT_EQ(r.has_index, check.index != nullptr);
    if (r.has_index) {
      EXPECT_EQ(1u, check.index->entries.count("1.01_songs.txt"));
    }
  }
}

TEST_F(VersionCheckTest, AnIndexThatCannotBeFetchedFailsTheVersion) {
  server->answers[server->base + "1.01/1.01_index.txt"] = {transfer_outcome::failed, ""};
  version_check check = check_version(101, target, "");
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(server->base + "1.01/1.01_index.txt: fake failed", check.error);
  // A failed fetch, unlike a wrong file on the server, may pass on its own, so running again is
  // the remedy.
  EXPECT_EQ(fault_remedy::run_again, check.remedy);
}

}  // namespace
