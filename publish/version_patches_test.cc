/*
 * Tests for version patches, run through both the command-line tool and publish_files on scratch
 * trees that init_tree starts at 100 hundredths, so the first publish makes folder 1.01.
 * Publishing a version patches each large changed file from up to N distinct earlier copies,
 * newest first. The patches are listed in the signed index but kept out of the snapshot and
 * manifests. Only patches under half the file are kept, and an earlier copy whose bytes differ
 * from its index is passed over with a warning.
 */
#include "version_patches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "patch_path.h"
#include "snapshot.h"
#include "version_index.h"
#include "content_hash.h"
#include "file_patch.h"
#include "signature.h"
#include "check_tree.h"
#include "index_writing.h"
#include "patch_test_tree.h"
#include "snapshot_files.h"
#include "temp_dir.h"
#include "tool_run.h"

namespace {

// Path in the build; the patch paths below name the same file by its server path, Korvanth.exe.
const char kExe[] = "Program/Korvanth.exe";
// 96 KiB, above the 64 KiB that PatchRules shows wants_patches needs, so this file gets patches.
const size_t kSize = 96 * 1024;

std::string keys_dir() { return KORVANTH_TEST_KEYS; }

// What the patch at `patch_path` in the folder of version `folder` of
// `root` makes from the file `base`, or why it makes nothing.
std::string apply_to(std::string root, std::string folder, std::string patch_path,
                     std::string base, long long size) {
  // apply_patch_file takes its base by path, so the base bytes are first written to a scratch
  // folder.
  std::string scratch = make_temp_dir();
  write_file(scratch + "/base", base);
  std::string made;
  // The result is handed over in chunks, and the lambda appends each one to `made`.
  std::string why = apply_patch_file(scratch + "/base", root + "/game_data/" + folder + "/" + patch_path,
                                     size, [&](const char* data, size_t n) -> std::string {
                                       made.append(data, n);
                                       return "";
                                     });
  remove_tree(scratch);
  // The prefix keeps a failure from ever comparing equal to the expected bytes.
  return why.empty() ? made : "not applied: " + why;
}

class VersionPatches : public testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    // A failed ASSERT here stops the test before it runs on a missing tree.
    ASSERT_TRUE(init_tree(root_, 100).ok);
  }
  void TearDown() override { remove_tree(root_); }

  // Publishes the next version with `files`, patched from `bases` copies.
  publish_result add(std::map<std::string, std::string> files, int bases = kDefaultPatchBases) {
    publish_options options;
    options.patch_bases = bases;
    // EXPECT rather than ASSERT, so the result still reaches the caller for its own checks.
    publish_result result = publish_files(root_, files, options);
    EXPECT_TRUE(result.ok) << testing::PrintToString(result.problems);
    return result;
  }

  std::string root_;
};

TEST_F(VersionPatches, PatchesAChangedExecutableAndLargeOtherFileInTheSignedIndexAlone) {
  std::string old_exe = make_game_bytes(kSize, 'A'), new_exe = make_game_bytes(kSize, 'B');
  std::string old_pak = make_game_bytes(200 * 1024, 'C'), new_pak = make_game_bytes(200 * 1024, 'D');
  std::string build = make_temp_dir(), old_build = make_temp_dir();
  // Both builds get the same four files, differing only in their bytes.
  for (const auto& [dir, exe, pak, note] :
       {std::make_tuple(old_build, old_exe, old_pak, std::string("old")),
        std::make_tuple(build, new_exe, new_pak, std::string("new"))}) {
    write_file(dir + "/" + kExe, exe);
    write_file(dir + "/Data/level.pak", pak);
    // Too small to patch, and noise that no patch makes smaller.
    write_file(dir + "/Data/notes.txt", note + std::string(1000, 'n'));
    // Different noise in each build; is_patch_worth_it drops its patch.
    write_file(dir + "/Data/noise.bin", make_noise(kSize, note == "old" ? 2 : 3));
  }
  std::string empty = make_temp_dir();
  std::string key = keys_dir() + "/operator.key";
  // The first add is given an empty folder as --since and the second the old build, both signed
  // with the operator key.
  tool_run first = run_tool({"add", root_, old_build, "--since", empty, "--sign", key});
  ASSERT_EQ(first.status, 0) << first.err;
  tool_run second = run_tool({"add", root_, build, "--since", old_build, "--sign", key});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  // No line about patches: the plan and the summary read as they did.
  EXPECT_EQ(second.out.find("patch"), std::string::npos) << second.out;

  // Each patch path is keyed by the new file's server path and the SHA-256 of its base.
  std::string exe_patch = get_patch_path({"Korvanth.exe", sha_of(old_exe)});
  std::string pak_patch = get_patch_path({"others_files/level.pak", sha_of(old_pak)});
  // Only the executable and level.pak are patched, and 1.01 gets none because nothing came before
  // it.
  EXPECT_EQ(list_patches(root_, "1.02"), (std::vector<std::string>{exe_patch, pak_patch}));
  EXPECT_EQ(list_patches(root_, "1.01"), std::vector<std::string>{});
  // Applying each patch to its base must give back the new bytes; the size passed is the new
  // file's.
  EXPECT_EQ(apply_to(root_, "1.02", exe_patch, old_exe, kSize), new_exe);
  EXPECT_EQ(apply_to(root_, "1.02", pak_patch, old_pak, new_pak.size()), new_pak);

  // Listed in the index, so signed with it; named by no manifest or snapshot.
  std::string folder = root_ + "/game_data/1.02/";
  std::string index_text = read_file(folder + "1.02_index.txt");
  index_parse index = parse_version_index(index_text);
  ASSERT_TRUE(index.ok) << index.error;
  // Each patch is listed with the hash of its own bytes, so the index signature vouches for it.
  for (const std::string& patch : {exe_patch, pak_patch}) {
    const index_entry* listed = find_index_entry(index.index, patch);
    ASSERT_NE(listed, nullptr) << patch;
    EXPECT_EQ(listed->sha256, sha_of(read_file(folder + patch)));
  }
  public_key operator_key = parse_public_key(read_file(keys_dir() + "/operator.pub"));
  EXPECT_EQ(verify_signature(index_text, read_file(folder + "1.02_index.txt.minisig"), operator_key), "");
  for (const char* record : {"1.02_snapshot.txt", "1.02_others.txt", "1.02_ejecutable.txt"})
    EXPECT_EQ(read_file(folder + record).find("patches"), std::string::npos) << record;
  snapshot_parse snapshot = parse_snapshot(read_file(folder + "1.02_snapshot.txt"));
  ASSERT_TRUE(snapshot.ok);
  // Four entries: the four game files, with no patches among them.
  EXPECT_EQ(snapshot.snapshot.entries.size(), 4u);

  tree_check checked = check_tree(root_, keys_dir() + "/operator.pub");
  EXPECT_EQ(checked.problems, std::vector<std::string>{});
  // check_tree applies both patches while checking the tree.
  EXPECT_NE(checked.summary.find(", 2 patches applied)"), std::string::npos) << checked.summary;
  // The build folders are removed here; root_ goes in TearDown.
  for (const std::string& dir : {build, old_build, empty}) remove_tree(dir);
}

TEST_F(VersionPatches, PatchesFromTheLastDistinctEarlierCopiesNewestFirst) {
  struct row {
    std::string name;
    std::string copies;  // the executable's variant in each version, the last one new
    int bases;
    std::string expected;  // the variants patched from
    bool without_snapshots;
  };
  // Each string gives the executable's variant per version, and the last one is new. "ABCBD":
  // walking back from D finds B, then C, then skips B as already seen, then finds A, giving BCA.
  // "ABA": A has the new file's hash, so only B is left. With 0 bases no patch is made at all.
  const std::vector<row> rows = {
      {"three of four earlier copies", "ABCDE", 3, "DCB", false},
      {"a repeated copy counts once", "ABCBD", 3, "BCA", false},
      {"fewer asked for", "ABCBD", 2, "BC", false},
      {"fewer there", "AB", 3, "A", false},
      {"a copy equal to the new one is no base", "ABA", 3, "B", false},
      {"none asked for", "ABC", 0, "", false},
      {"a tree without snapshots walks its folders", "ABCBD", 3, "BCA", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string root = make_temp_dir();
    ASSERT_TRUE(init_tree(root, 100).ok);
    publish_options options;
    options.patch_bases = r.bases;
    // One version per variant, so folder 1.0N is version N, which only holds for fewer than ten
    // versions. In the last row the earlier snapshots are deleted just before the last publish, so
    // the walk back must compute them from the folders.
    for (size_t v = 0; v < r.copies.size(); ++v) {
      // Only the last version's patches matter here.
      if (v + 1 == r.copies.size() && r.without_snapshots)
        for (size_t earlier = 1; earlier <= v; ++earlier)
          std::filesystem::remove(root + "/game_data/1.0" + std::to_string(earlier) + "/1.0" +
                                  std::to_string(earlier) + "_snapshot.txt");
      publish_result result =
          publish_files(root, {{kExe, make_game_bytes(kSize, r.copies[v])}}, options);
      ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
    }
    std::string folder = "1.0" + std::to_string(r.copies.size());
    std::vector<std::string> expected;
    for (char variant : r.expected)
      expected.push_back(get_patch_path({"Korvanth.exe", sha_of(make_game_bytes(kSize, variant))}));
    // Sorted so that the check does not depend on the newest-first order in which patches are
    // written.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_patches(root, folder), expected);
    remove_tree(root);
  }
}

// Limits are inclusive at 64 KiB and kPatchLimitBytes. A patch is worth it when patch < file −
// patch: 49 < 51 holds, 50 < 50 and 51 < 50 do not, and 50 < 51 holds.
TEST(PatchRules, PatchesFilesOfAtLeast64KiBAndKeepsPatchesUnderHalfTheFile) {
  EXPECT_FALSE(wants_patches(64 * 1024 - 1));
  EXPECT_TRUE(wants_patches(64 * 1024));
  EXPECT_TRUE(wants_patches(kPatchLimitBytes));
  EXPECT_FALSE(wants_patches(kPatchLimitBytes + 1));
  EXPECT_TRUE(is_patch_worth_it(49, 100));
  EXPECT_FALSE(is_patch_worth_it(50, 100));
  EXPECT_FALSE(is_patch_worth_it(51, 101));
  EXPECT_TRUE(is_patch_worth_it(50, 101));
}

TEST_F(VersionPatches, MakesNoPatchThatSparesTooLittle) {
  struct row {
    std::string name;
    std::string old_file, new_file;
    size_t patches;
  };
  const size_t small = kPatchMinimumBytes;
  const std::vector<row> rows = {
      {"just under the smallest size", make_game_bytes(small - 1, 'A'),
       make_game_bytes(small - 1, 'B'), 0},
      {"the smallest size", make_game_bytes(small, 'A'), make_game_bytes(small, 'B'), 1},
      {"noise: the patch is no smaller than half the file", make_noise(kSize, 4),
       make_noise(kSize, 5), 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string root = make_temp_dir();
    ASSERT_TRUE(init_tree(root, 100).ok);
    // The default options still yield a patch for the row at the smallest size.
    ASSERT_TRUE(publish_files(root, {{"Data/file.bin", r.old_file}}, {}).ok);
    ASSERT_TRUE(publish_files(root, {{"Data/file.bin", r.new_file}}, {}).ok);
    EXPECT_EQ(list_patches(root, "1.02").size(), r.patches);
    // Neither a patch thrown away nor an empty patches/ is left behind.
    std::string folder = root + "/game_data/1.02";
    // The candidate is made beside the files and moved in only when kept, so patches/ exists only
    // when some patch was kept.
    EXPECT_EQ(std::filesystem::exists(folder + "/patches"), r.patches > 0);
    // A discarded candidate must not be left behind under its "-candidate" name.
    EXPECT_EQ(list_files(folder).find("candidate"), std::string::npos);
    EXPECT_EQ(check_tree(root, "").problems, std::vector<std::string>{});
    remove_tree(root);
  }
}

TEST_F(VersionPatches, PassesOverAnEarlierCopyThatDiffersFromItsIndex) {
  for (char variant : std::string("ABC")) add({{kExe, make_game_bytes(kSize, variant)}});
  std::string damaged = root_ + "/game_data/1.02/Korvanth.exe";
  // Overwrites 1.02's copy, variant B, so its bytes no longer match 1.02's index.
  write_file(damaged, make_game_bytes(kSize, 'X'));
  // The walk back finds C in 1.03, passes over the damaged B with a warning, and then finds A,
  // giving CA.
  publish_result result = add({{kExe, make_game_bytes(kSize, 'D')}});
  EXPECT_EQ(result.warnings,
            std::vector<std::string>{damaged + ": its bytes differ from what its version's "
                                               "index says, so no patch is made from it"});
  std::vector<std::string> expected;
  for (char variant : std::string("CA"))
    expected.push_back(get_patch_path({"Korvanth.exe", sha_of(make_game_bytes(kSize, variant))}));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(list_patches(root_, "1.04"), expected);

  // A valid count gets past option parsing and fails later on the absent build, with status 1.
  tool_run run = run_tool({"add", root_, root_ + "/absent", "--patches", "2"});
  EXPECT_EQ(run.status, 1);
  // Non-numbers, a negative, 100 (above kMaxPatchBases), a fraction and an empty value are all
  // refused with status 2 and nothing on standard output.
  for (std::string wrong : {"x", "-1", "100", "3.5", ""}) {
    run = run_tool({"add", root_, root_ + "/absent", "--patches", wrong});
    EXPECT_EQ(run.status, 2) << wrong;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(VersionPatches, IndexListsPatchesAndKeepsThemOutOfTheSnapshot) {
  for (char variant : std::string("AB")) add({{kExe, make_game_bytes(kSize, variant)}});
  ASSERT_EQ(list_patches(root_, "1.02").size(), 1u);
  std::string folder = root_ + "/game_data/1.02/";
  std::string index = read_file(folder + "1.02_index.txt");
  std::string snapshot = read_file(folder + "1.02_snapshot.txt");
  // Removing both records and writing them again must give the same bytes. So the rebuilt index
  // lists the patch, and the rebuilt snapshot leaves it out.
  std::filesystem::remove(folder + "1.02_index.txt");
  std::filesystem::remove(folder + "1.02_snapshot.txt");
  index_run indexes = write_missing_indexes(root_, "");
  EXPECT_EQ(indexes.problems, std::vector<std::string>{});
  index_run snapshots = write_missing_snapshots(root_, "");
  EXPECT_EQ(snapshots.problems, std::vector<std::string>{});
  EXPECT_EQ(read_file(folder + "1.02_index.txt"), index);
  EXPECT_EQ(read_file(folder + "1.02_snapshot.txt"), snapshot);
  // Nor does a later add take patches/ for game files.
  add({{kExe, make_game_bytes(kSize, 'A')}});
  EXPECT_EQ(check_tree(root_, "").problems, std::vector<std::string>{});
}

}  // namespace
