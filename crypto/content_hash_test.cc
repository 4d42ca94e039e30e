#include "content_hash.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

TEST(ContentHashTest, MatchesKnownDigestsInMemoryAndFromFiles) {
  // Longer than the piece hash_file reads at a time, and not a multiple of it.
  std::string large;
  for (int i = 0; large.size() < 600 * 1024 + 7; ++i) large += std::to_string(i) + ",";
  struct {
    std::string data;
    std::string sha256;  // empty: compared with compute_sha256 only
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), ""},
      {large, ""},
  };
  std::string dir = make_temp_dir();
  for (const auto& c : cases) {
    result<std::string> hashed = compute_sha256(c.data);
    ASSERT_TRUE(hashed.ok()) << hashed.error;
    std::string in_memory = hashed.value;
    if (!c.sha256.empty()) {
      EXPECT_EQ(in_memory, c.sha256);
    }
    write_file(dir + "/file", c.data);
    result<file_hash> from_file = hash_file(dir + "/file");
    ASSERT_TRUE(from_file.ok()) << from_file.error;
    EXPECT_EQ(from_file.value.sha256, in_memory);
    EXPECT_EQ(from_file.value.size, static_cast<long long>(c.data.size()));
  }
  // A file that cannot be read gives no hash, and says why.
  result<file_hash> missing = hash_file(dir + "/missing");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ("", missing.value.sha256);
  EXPECT_EQ("cannot read " + dir + "/missing: No such file or directory", missing.error);
  remove_tree(dir);
}

// A hasher on a thread of its own must see the same bytes in the same order
// as one on the caller's, whatever the pieces and however far it falls behind.
TEST(ContentHashTest, HashingOnAThreadGivesTheSameDigest) {
  std::string body;
  for (long long i = 0; body.size() < 3 * kHashAheadBytes + 11; ++i) body += std::to_string(i * 7919) + ";";
  struct {
    std::string name;
    std::string data;
    size_t piece;
  } cases[] = {
      {"nothing", "", 1},
      {"\"abc\"", "abc", 1},
      {"more than it holds, at once", body, body.size()},
      {"more than it holds, in uneven pieces", body, 65537},
      {"a piece the size of what it holds", body.substr(0, kHashAheadBytes), kHashAheadBytes},
  };
  for (const auto& c : cases) {
    content_hasher beside = start_hash_beside();
    for (size_t at = 0; at < c.data.size(); at += c.piece)
      add_to_hash(beside, c.data.data() + at, std::min(c.piece, c.data.size() - at));
    result<std::string> sha256 = finish_hash(beside);
    EXPECT_EQ("", sha256.error) << c.name;
    EXPECT_EQ(compute_sha256(c.data).value, sha256.value) << c.name;
  }
}

// A download that fails drops its hasher unfinished; its thread must end.
TEST(ContentHashTest, AnUnfinishedHasherOnAThreadEnds) {
  std::string piece(kHashAheadBytes / 3 + 5, 'x');
  for (int i = 0; i < 3; ++i) {
    content_hasher beside = start_hash_beside();
    for (int j = 0; j < 7; ++j) add_to_hash(beside, piece.data(), piece.size());
  }
  // The threads that ended make room for new ones.
  content_hasher beside = start_hash_beside();
  add_to_hash(beside, "abc", 3);
  result<std::string> sha256 = finish_hash(beside);
  EXPECT_EQ("", sha256.error);
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256.value);
}

}  // namespace
