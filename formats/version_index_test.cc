/*
 * Tests the version index format: names from the version number, a round trip that sorts by path,
 * and the error for each kind of malformed heading or line.
 */
#include "version_index.h"

#include <gtest/gtest.h>

namespace {

// Two distinct 64-digit lower-case hex strings; only their difference matters.
const std::string kHashA(64, 'a');
const std::string kHashB = std::string(63, '0') + "f";

TEST(VersionIndexTest, NamesFollowTheVersionFolder) {
  EXPECT_EQ(get_index_path(102), "1.02/1.02_index.txt");
  EXPECT_EQ(get_index_path(110), "1.1/1.1_index.txt");
  // Whole versions lose the point entirely: 200 gives "2".
  EXPECT_EQ(get_signature_path(200), "2/2_index.txt.minisig");
}

TEST(VersionIndexTest, WhatIsFormattedReadsBackSortedByPath) {
  // Given out of order on purpose.
  std::vector<index_entry> entries = {
      {kHashA, 1234567890123, "Songs/Song A/Song A.mp3"},
      {kHashB, 0, "1.1_songs.txt"},
      {kHashA, 7, "others_files/read me.txt"},
  };
  std::string text = format_version_index(110, entries);
  // Byte order sorts digits before upper case before lower case, so "1.1_songs.txt" precedes
  // "Songs/..." and "others_files/...". The heading keeps two decimals.
  EXPECT_EQ(text, "version 1.10\n" + kHashB + " 0 1.1_songs.txt\n" + kHashA +
                      " 1234567890123 Songs/Song A/Song A.mp3\n" + kHashA +
                      " 7 others_files/read me.txt\n");
  index_parse parsed = parse_version_index(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.index.hundredths, 110);
  ASSERT_EQ(parsed.index.entries.size(), entries.size());
  for (const index_entry& entry : entries) {
    const index_entry* found = find_index_entry(parsed.index, entry.path);
    ASSERT_NE(found, nullptr) << entry.path;
    EXPECT_EQ(found->sha256, entry.sha256);
    EXPECT_EQ(found->size, entry.size);
  }
  // Lookup is exact: a folder of a listed file is not an entry.
  EXPECT_EQ(find_index_entry(parsed.index, "Songs/Song A"), nullptr);
  // An index with a heading and no files is valid.
  EXPECT_TRUE(parse_version_index("version 3.00\n").ok);
}

TEST(VersionIndexTest, RefusesMalformedIndexes) {
  struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "does not end in a line feed"},
      {"version 1.02\n" + kHashA + " 1 a.txt", "does not end in a line feed"},
      {"\n", "line 1 of the index is not \"version\""},
      {"version 1.2\n", "line 1 of the index is not \"version\""},
      {"version 1.02 \n", "line 1 of the index is not \"version\""},
      {"Version 1.02\n", "line 1 of the index is not \"version\""},
      {"version -1.00\n", "line 1 of the index is not \"version\""},
      {kHashA + " 1 a.txt\n", "line 1 of the index is not \"version\""},
      {"version 1.02\n\n", "line 2 of the index is not a hash, a size and a path"},
      {"version 1.02\n" + kHashA + " 1\n", "line 2 of the index is not a hash, a size and a path"},
      {"version 1.02\n" + kHashA.substr(1) + " 1 a.txt\n", "line 2 of the index does not begin with a SHA-256"},
      {"version 1.02\n" + std::string(64, 'A') + " 1 a.txt\n", "line 2 of the index does not begin with a SHA-256"},
      {"version 1.02\n" + std::string(64, 'g') + " 1 a.txt\n", "line 2 of the index does not begin with a SHA-256"},
      {"version 1.02\n" + kHashA + " -1 a.txt\n", "line 2 of the index has no size"},
      {"version 1.02\n" + kHashA + " 1k a.txt\n", "line 2 of the index has no size"},
      {"version 1.02\n" + kHashA + "  a.txt\n", "line 2 of the index has no size"},
      {"version 1.02\n" + kHashA + " 99999999999999999999 a.txt\n", "line 2 of the index has no size"},
      {"version 1.02\n" + kHashA + " 1 \n", "line 2 of the index names no path"},
      {"version 1.02\n" + kHashA + " 1 a.txt\n" + kHashB + " 2 a.txt\n", "line 3 of the index names a path twice"},
  };
  // Errors are matched by substring, so the full message may say more than the fragment.
  for (const auto& c : cases) {
    index_parse parsed = parse_version_index(c.text);
    EXPECT_FALSE(parsed.ok) << c.text;
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.text << "\n" << parsed.error;
  }
}

}  // namespace
