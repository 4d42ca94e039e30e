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
    std::string in_memory = compute_sha256(c.data);
    if (!c.sha256.empty()) {
      EXPECT_EQ(in_memory, c.sha256);
    }
    write_file(dir + "/file", c.data);
    std::string from_file;
    long long size = -1;
    ASSERT_TRUE(hash_file(dir + "/file", &from_file, &size));
    EXPECT_EQ(from_file, in_memory);
    EXPECT_EQ(size, static_cast<long long>(c.data.size()));
  }
  std::string unchanged = "untouched";
  long long size = -1;
  EXPECT_FALSE(hash_file(dir + "/missing", &unchanged, &size));
  EXPECT_EQ(unchanged, "untouched");
  remove_tree(dir);
}

}  // namespace
