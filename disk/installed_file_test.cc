/*
 * Tests check_installed_file against a file larger than its 1 MiB read piece, laying one on-disk
 * version per state it can report and checking each against the same expected size and hash, then
 * an empty file expected empty.
 */
#include "installed_file.h"

#include <gtest/gtest.h>

#include "content_hash.h"
#include "temp_dir.h"

namespace {

TEST(InstalledFileTest, TellsWholeFilesFromMissingShortLongAndChangedOnes) {
  std::string dir = make_temp_dir();
  // 3 * 1048576 + 5 = 3145733 bytes, so a whole read takes three full pieces and a 5-byte fourth.
  const std::string content = std::string(3 * 1024 * 1024 + 5, 'k');  // over several pieces
  const std::string sha256 = compute_sha256(content).value;
  const long long size = static_cast<long long>(content.size());
  struct example {
    std::string name;
    std::string on_disk;  // the file's content; "-" for none
    file_state state;
  };
  std::string changed = content;
  // The change sits at the start of the third piece and keeps the size, so only the hash can tell
  // it.
  changed[2 * 1024 * 1024] = 'x';
  const example examples[] = {
      {"whole", content, file_state::whole},
      {"missing", "-", file_state::missing},
      {"truncated", content.substr(0, content.size() - 1), file_state::other_size},
      {"longer", content + "!", file_state::other_size},
      {"empty", "", file_state::other_size},
      {"a byte changed", changed, file_state::other_content},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    std::string path = dir + "/" + e.name;
    // With no file written the open fails, which counts as missing.
    if (e.on_disk != "-") write_file(path, e.on_disk);
    EXPECT_EQ(e.state, check_installed_file(path, sha256, size));
  }
  write_file(dir + "/empty file", "");
  // Zero bytes expected: the read loop never adds anything, total 0 matches, and only the hash
  // decides.
  EXPECT_EQ(file_state::whole, check_installed_file(dir + "/empty file", compute_sha256("").value, 0));
  remove_tree(dir);
}

}  // namespace
