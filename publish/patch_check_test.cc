/*
 * Tests that checking a published tree applies each binary patch in a version folder and names
 * every patch that fails to remake its file. make_patched_tree publishes three versions of an
 * executable, so that 1.03 holds patches from both earlier copies. rewrite_index and list_as_is
 * then change the 1.03 index so that a damaged patch still passes the size and hash checks, and
 * only applying the patch can find the fault. Each fault gets a fresh tree, is applied, and must
 * yield exactly one problem line that starts with the patch's path and reason.
 */
#include "patch_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "patch_path.h"
#include "version_index.h"
#include "check_tree.h"
#include "patch_test_tree.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char kExe[] = "Program/Korvanth.exe";
// 80 * 1024 = 81920 bytes, so the runs that make_game_bytes writes at tenths of the file fall at
// different offsets for each variant.
const size_t kSize = 80 * 1024;

// The same variant always gives the same bytes, because the noise below them comes from a fixed
// seed. So a SHA taken here matches the copy that was published.
std::string exe_of(char variant) { return make_game_bytes(kSize, variant); }

// The patch of the executable against the copy of `variant`.
std::string exe_patch(char variant) { return get_patch_path({"Korvanth.exe", sha_of(exe_of(variant))}); }

// Three versions of the executable, A, B and C, and a large other file in the
// first two: 1.02 patches both from 1.01, 1.03 the executable from B and A.
std::string make_patched_tree() {
  std::string root = make_temp_dir();
  // Starting at 1.00 makes the three publishes below become 1.01, 1.02 and 1.03, the folder names
  // the tests rely on.
  EXPECT_TRUE(init_tree(root, 100).ok);
  const std::vector<std::map<std::string, std::string>> versions = {
      {{kExe, exe_of('A')}, {"Data/level.pak", make_game_bytes(kSize, 'P')}},
      {{kExe, exe_of('B')}, {"Data/level.pak", make_game_bytes(kSize, 'Q')}},
      {{kExe, exe_of('C')}},
  };
  // The versions must be published in this order: each call publishes the next version, patched
  // against the copies before it.
  for (const auto& files : versions) {
    publish_result result = publish_files(root, files, {});
    EXPECT_TRUE(result.ok) << testing::PrintToString(result.problems);
  }
  return root;
}

// Rewrites the index of 1.03 after `change` changed its entries, so that
// only applying the patches can tell what is wrong.
void rewrite_index(std::string root, std::function<void(version_index*)> change) {
  std::string file = root + "/game_data/1.03/1.03_index.txt";
  // The index is parsed, changed and written back whole, so every other line stays as publishing
  // wrote it.
  index_parse parsed = parse_version_index(read_file(file));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  change(&parsed.index);
  std::vector<index_entry> entries;
  for (const auto& [path, entry] : parsed.index.entries) entries.push_back(entry);
  // 103 is version 1.03 in hundredths. The entries go back in the map's path order.
  write_file(file, format_version_index(103, entries));
}

// Lists the file `path` below 1.03 in its index as it now is.
void list_as_is(std::string root, std::string path) {
  // The file's current bytes are read, so the new entry's SHA-256 and size match whatever the
  // fault left on disk.
  std::string content = read_file(root + "/game_data/1.03/" + path);
  rewrite_index(root, [&](version_index* index) {
    // Indexing by path replaces an existing line, or adds one for a file the index did not list.
    index->entries[path] = {sha_of(content), static_cast<long long>(content.size()), path};
  });
}

TEST(PatchCheck, AppliesEveryPatchOfAGoodTree) {
  std::string root = make_patched_tree();
  // Only the executable has patches in 1.03, since level.pak is absent there. Each patch is named
  // after the SHA of its base, A or B.
  EXPECT_EQ(list_patches(root, "1.03"), (std::vector<std::string>{exe_patch('A'), exe_patch('B')}));
  tree_check checked = check_tree(root, "");
  // "4 patches applied" counts the two from 1.02 (the executable and level.pak from 1.01) plus the
  // two in 1.03.
  EXPECT_EQ(checked.problems, std::vector<std::string>{});
  EXPECT_EQ(checked.summary,
            "version folders 1.01 to 1.03 (3 with an index, 3 with a snapshot, 4 patches applied), "
            "current version 1.03");
  remove_tree(root);
}

TEST(PatchCheck, NamesEachPatchThatDoesNotRemakeItsFile) {
  struct fault {
    std::string name;
    std::function<void(std::string root)> apply;
    std::string patch;  // below 1.03
    std::string why;    // the start of what check says of it, after "PATH: "
  };
  // ROOT/ stands for the tree's root.
  const std::string base_a = "game_data/1.01/Korvanth.exe";
  const std::vector<fault> faults = {
      {"a corrupted patch, its index line matching it",
       [](std::string root) {
         std::string file = root + "/game_data/1.03/" + exe_patch('B');
         std::string bytes = read_file(file);
         // XOR with the non-zero 0x5a changes each of the four bytes at the middle of the patch,
         // while its size stays the same.
         for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4; ++i) bytes[i] ^= 0x5a;
         write_file(file, bytes);
         // With the index updated to the corrupted bytes, the damage shows only when the patch is
         // applied.
         list_as_is(root, exe_patch('B'));
       },
       exe_patch('B'), "does not remake \"Korvanth.exe\" from "},
      {"two patches that swapped their bases",
       [](std::string root) {
         std::string folder = root + "/game_data/1.03/";
         // Three renames through a temporary name swap the two patch files. Both index lines are
         // refreshed afterwards, so only the bases are wrong.
         fs::rename(folder + exe_patch('A'), folder + "swap");
         fs::rename(folder + exe_patch('B'), folder + exe_patch('A'));
         fs::rename(folder + "swap", folder + exe_patch('B'));
         // B's patch also fails here, but the expected text names base A's path, so only A's line
         // is counted.
         list_as_is(root, exe_patch('A'));
         list_as_is(root, exe_patch('B'));
       },
       exe_patch('A'), "does not remake \"Korvanth.exe\" from ROOT/" + base_a},
      {"a patch whose base is gone",
       [&](std::string root) { fs::remove(root + "/" + base_a); },
       exe_patch('A'),
       "its base, a copy of \"Program/Korvanth.exe\" with the SHA-256 " + sha_of(exe_of('A')) +
           ", is in no earlier version folder of the tree"},
      {"a patch of a base no version wrote at that path",
       [](std::string root) {
         std::string folder = root + "/game_data/1.03/";
         // The new name claims level.pak's bytes 'P' as its base. Those bytes exist in 1.01, but
         // at Data/level.pak, not at the executable's path.
         std::string renamed = get_patch_path({"Korvanth.exe", sha_of(make_game_bytes(kSize, 'P'))});
         fs::rename(folder + exe_patch('A'), folder + renamed);
         // A's entry is dropped, so the renamed file is the only patch listed for that base.
         rewrite_index(root, [](version_index* index) { index->entries.erase(exe_patch('A')); });
         list_as_is(root, renamed);
       },
       get_patch_path({"Korvanth.exe", sha_of(make_game_bytes(kSize, 'P'))}),
       "its base, a copy of \"Program/Korvanth.exe\""},
      {"the patched file's line changed",
       [](std::string root) {
         rewrite_index(root, [](version_index* index) {
           // Only the patched file's SHA is changed, so B's patch is intact but no longer produces
           // the listed result.
           index->entries["Korvanth.exe"].sha256 = sha_of("another file");
         });
       },
       exe_patch('B'), "does not remake \"Korvanth.exe\" from "},
      {"a patch of a file the index does not list",
       [](std::string root) {
         std::string patch = get_patch_path({"Absent.exe", sha_of(exe_of('B'))});
         // A copy of a working patch under the name of a file the index lacks.
         fs::copy_file(root + "/game_data/1.03/" + exe_patch('B'), root + "/game_data/1.03/" + patch);
         list_as_is(root, patch);
       },
       get_patch_path({"Absent.exe", sha_of(exe_of('B'))}),
       "is a patch of \"Absent.exe\", which the index does not list"},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.name);
    // Each fault gets its own tree, so no fault's damage hides or adds to another's.
    std::string root = make_patched_tree();
    f.apply(root);
    tree_check checked = check_tree(root, "");
    std::string why = f.why;
    // Only the four letters "ROOT" are replaced; the slash stays. For example "from
    // ROOT/game_data/1.01/Korvanth.exe" becomes "from /tmp/x/game_data/1.01/Korvanth.exe" when the
    // root is /tmp/x.
    if (why.find("ROOT/") != std::string::npos) why.replace(why.find("ROOT/"), 4, root);
    std::string start = root + "/game_data/1.03/" + f.patch + ": " + why;
    size_t named = 0;
    for (const std::string& problem : checked.problems)
      if (problem.compare(0, start.size(), start) == 0) ++named;
    // Exactly one: the fault must be reported, and must not be reported twice.
    EXPECT_EQ(named, 1u) << start << "\n" << testing::PrintToString(checked.problems);
    remove_tree(root);
  }
}

}  // namespace
