/*
 * Tests list_version_folders on a fresh temporary root: which names count as version folders,
 * which count as leftovers, and how an entry that cannot be read and a missing game_data are
 * reported.
 */
#include "server_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

namespace {

// Each test gets its own empty root, removed afterwards.
class PublishServerTree : public testing::Test {
 protected:
  void SetUp() override { root_ = make_temp_dir(); }
  void TearDown() override { remove_tree(root_); }

  // A link at `relative` to `target`, its parent folders made first.
  void make_link(std::string target, std::string relative) {
    std::filesystem::path link = root_ + "/" + relative;
    std::filesystem::create_directories(link.parent_path());
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << relative;
  }

  std::string root_;
};

TEST_F(PublishServerTree, ListsVersionFoldersAndLeftovers) {
  std::string game_data = get_game_data_dir(root_);
  // "1.1" and "0.5" are written the way to_str writes 110 and 50; "1.20" is not, and "old" is no
  // version, so neither is listed.
  for (std::string folder : {"1.01", "1.1", "1.03", "1.20", "0.5", ".publishing-ab12", "old"})
    std::filesystem::create_directories(game_data + "/" + folder);
  write_file(game_data + "/1.02", "a file named like a version");
  version_folders found = list_version_folders(root_);
  EXPECT_EQ(found.versions, (std::vector<long long>{50, 101, 103, 110}));
  EXPECT_EQ(found.leftovers, std::vector<std::string>{".publishing-ab12"});
  EXPECT_EQ(found.error, "");

  // A version's name that cannot be told from a file is said, not skipped.
  make_link("1.04", "game_data/1.04");
  found = list_version_folders(root_);
  EXPECT_EQ(found.versions, (std::vector<long long>{50, 101, 103, 110}));
  EXPECT_EQ(found.error.rfind(game_data + "/1.04: cannot be read: ", 0), 0u) << found.error;

  // A root without game_data gives an error that starts with the game_data path.
  EXPECT_EQ(list_version_folders(root_ + "/absent").error.rfind(root_ + "/absent/game_data: ", 0),
            0u);
}

}  // namespace
