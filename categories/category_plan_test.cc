/*
 * Checks plan_category as pure data. A fixed plan_place stands for an updater folder at
 * inst/Updater, and each test compares the planned entries, URLs, local paths, folders, expected
 * content and superseded versions against worked values. The cases cover ordinary songs, unsafe
 * entries placed between safe ones, a tight path limit, other files that make their own folders,
 * an index that lists only some files, and a snapshot of later versions, checked both with and
 * without it.
 */
#include "category_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// work_dir is relative and absolute_folder is its absolute twin. A limit of 4096 leaves room for
// every ordinary name, so only the tests that lower it reach the length check.
plan_place make_place() {
  plan_place place;
  place.server_base = "http://host/game_data/";
  place.work_dir = "inst/Updater";
  place.absolute_folder = "/home/player/inst/Updater";
  place.longest_path = 4096;
  return place;
}

TEST(CategoryPlanTest, ASongFetchesEachKindIntoItsFolders) {
  // Songs have five file kinds. Version 101 appears as "1.01" in the URL, spaces are escaped
  // there, and the pack "Pack 1" appears only in the local path.
  category_plan plan = plan_category(describe_category(category_id::songs), 101,
                                     {{"Song A", "Pack 1"}}, make_place());
  ASSERT_EQ(1u, plan.entries.size());
  EXPECT_EQ("", plan.entries[0].unsafe);
  EXPECT_EQ(0u, plan.entries[0].first);
  ASSERT_EQ(5u, plan.entries[0].count);
  ASSERT_EQ(5u, plan.fetches.size());
  const fetch_request& mp3 = plan.fetches[0];
  EXPECT_EQ("http://host/game_data/1.01/Songs/Song%20A/Song%20A.mp3", mp3.url);
  EXPECT_EQ("inst/Updater/../Songs/Pack 1/Song A/Song A.mp3", mp3.path);
  // With no index, nothing is known about the content to expect.
  EXPECT_FALSE(mp3.expected.known);
  // There is one folder per level, from the category folder down to the song's own, each under
  // work_dir.
  EXPECT_EQ((std::vector<std::string>{"inst/Updater/../Songs", "inst/Updater/../Songs/Pack 1",
                                      "inst/Updater/../Songs/Pack 1/Song A"}),
            mp3.folders);
  // Fetches follow the kind order, so index 2 is the "-bg.png" file.
  EXPECT_EQ("inst/Updater/../Songs/Pack 1/Song A/Song A-bg.png", plan.fetches[2].path);
}

// Entries that would write where they must not are planned with no fetch,
// between the fetches of the entries around them.
TEST(CategoryPlanTest, UnsafeEntriesGetNoFetch) {
  struct row {
    category_id category;
    manifest_entry entry;
    std::string why_contains;
  };
  // Each row gives the category, a bad entry, and a word that the entry's reason must contain.
  const std::vector<row> rows = {
      {category_id::songs, {"a/b", "Pack"}, "separator"},
      {category_id::songs, {"Song", ".."}, "\"..\""},
      {category_id::cdtitles, {"COM1", ""}, "device"},
      {category_id::cdtitles, {"CON.old", ""}, "device"},
      {category_id::others, {"x.dll", "..\\..\\outside.dll"}, "outside"},
      {category_id::others, {"x.dll", "C:\\Windows\\x.dll"}, "drive letter"},
      {category_id::nonstops, {std::string(300, 'n'), ""}, "longer than"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.entry.name + " / " + r.entry.second);
    category_info category = describe_category(r.category);
    // The good entry for others differs because its second line is a local path, not a pack.
    manifest_entry good = r.category == category_id::others ? manifest_entry{"a.txt", "..\\a.txt"}
                                                            : manifest_entry{"Good", "Pack"};
    // The bad entry sits between two good ones. So its first fetch index equals one good entry's
    // kind count, and the plan holds exactly the two good entries' fetches.
    category_plan plan = plan_category(category, 101, {good, r.entry, good}, make_place());
    ASSERT_EQ(3u, plan.entries.size());
    EXPECT_NE(std::string::npos, plan.entries[1].unsafe.find(r.why_contains)) << plan.entries[1].unsafe;
    EXPECT_EQ(0u, plan.entries[1].count);
    EXPECT_EQ(category.file_kinds.size(), plan.entries[1].first);
    EXPECT_EQ(2 * category.file_kinds.size(), plan.fetches.size());
  }
}

TEST(CategoryPlanTest, APathTooLongForThePlatformIsUnsafe) {
  plan_place place = make_place();
  // 80 bytes lets the short name's path under /home/player/inst/Updater through but not the long
  // one's, and the reason quotes the limit.
  place.longest_path = 80;
  category_plan plan = plan_category(describe_category(category_id::cdtitles), 101,
                                     {{"Short", ""}, {"A name long enough to pass the limit", ""}}, place);
  EXPECT_EQ("", plan.entries[0].unsafe);
  EXPECT_NE(std::string::npos, plan.entries[1].unsafe.find("longer than the 80 bytes")) << plan.entries[1].unsafe;
}

TEST(CategoryPlanTest, OtherFilesMakeEveryFolderOnTheWay) {
  category_plan plan = plan_category(describe_category(category_id::others), 101,
                                     {{"tool.dll", "..\\Program\\Plugins\\.\\tool.dll"}}, make_place());
  ASSERT_EQ(1u, plan.fetches.size());
  EXPECT_EQ("http://host/game_data/1.01/others_files/tool.dll", plan.fetches[0].url);
  EXPECT_EQ("inst/Updater/../Program/Plugins/tool.dll", plan.fetches[0].path);
  // Other files make every folder from the updater's parent down, including "inst/Updater/.."
  // itself.
  EXPECT_EQ((std::vector<std::string>{"inst/Updater/..", "inst/Updater/../Program",
                                      "inst/Updater/../Program/Plugins"}),
            plan.fetches[0].folders);
}

TEST(CategoryPlanTest, WithAnIndexOnlyListedFilesAreFetchedAndEachMustMatch) {
  auto index = std::make_shared<version_index>();
  index->hundredths = 101;
  // The index lists only two of the nonstop kinds, so only those two are fetched, and each expects
  // its listed hash and size.
  index->entries["Courses/nonstop/Run.crs"] = {std::string(64, 'a'), 12, "Courses/nonstop/Run.crs"};
  index->entries["Courses/nonstop/Run-card.png"] = {std::string(64, 'b'), 34, "Courses/nonstop/Run-card.png"};
  plan_place place = make_place();
  place.index = index;
  category_plan plan = plan_category(describe_category(category_id::nonstops), 101, {{"Run", ""}}, place);
  ASSERT_EQ(2u, plan.fetches.size());
  EXPECT_EQ(2u, plan.entries[0].count);
  EXPECT_EQ("inst/Updater/../Courses/nonstop/Run.crs", plan.fetches[0].path);
  EXPECT_TRUE(plan.fetches[0].expected.known);
  EXPECT_EQ(std::string(64, 'a'), plan.fetches[0].expected.sha256);
  EXPECT_EQ(12, plan.fetches[0].expected.size);
  EXPECT_EQ("inst/Updater/../Courses/nonstop/Run-card.png", plan.fetches[1].path);
  EXPECT_EQ(34, plan.fetches[1].expected.size);
}

// With the server's snapshot, a file a later pending version writes again is
// planned as superseded; one this version writes last, or that a version
// above the snapshot's names, is fetched.
TEST(CategoryPlanTest, FilesALaterVersionWritesAreSuperseded) {
  // The snapshot stands at version 110. Its entries give the version that last writes each install
  // path: the executable at 110, a.txt at 105, and b.txt at 111, which is above the snapshot.
  auto snapshot = std::make_shared<version_snapshot>();
  snapshot->hundredths = 110;
  snapshot->entries["Program/Korvanth.exe"] = {"", 1, 110, "Korvanth.exe", "Program/Korvanth.exe"};
  snapshot->entries["Data/a.txt"] = {"", 1, 105, "others_files/a", "Data/a.txt"};
  snapshot->entries["Data/b.txt"] = {"", 1, 111, "others_files/b", "Data/b.txt"};
  struct example {
    category_id category;
    long long hundredths;
    std::vector<manifest_entry> entries;
    std::vector<long long> superseded_by;
  };
  // Worked cases. The executable planned at 101 or 109 is superseded by 110, but not when planned
  // at 110 itself. Others planned at 104 give a 105; b gives 0 because 111 passes 110; c gives 0
  // because it is not in the snapshot; a spelled through "..\Data\.." again gives 105. Planned at
  // 105, a is its own last writer.
  const example examples[] = {
      {category_id::ejecutable, 101, {{"Korvanth", ""}}, {110}},
      {category_id::ejecutable, 109, {{"Korvanth", ""}}, {110}},
      {category_id::ejecutable, 110, {{"Korvanth", ""}}, {0}},
      {category_id::others, 104,
       {{"a", "..\\Data\\a.txt"}, {"b", "..\\Data\\b.txt"}, {"c", "..\\Data\\c.txt"},
        {"a", "..\\Data\\..\\Data\\a.txt"}},
       {105, 0, 0, 105}},
      {category_id::others, 105, {{"a", "..\\Data\\a.txt"}}, {0}},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(describe_category(e.category).procedure + " " + std::to_string(e.hundredths));
    plan_place place = make_place();
    place.snapshot = snapshot;
    category_plan plan = plan_category(describe_category(e.category), e.hundredths, e.entries, place);
    EXPECT_EQ(e.superseded_by, plan.superseded_by);
    // Without a snapshot nothing is superseded.
    plan = plan_category(describe_category(e.category), e.hundredths, e.entries, make_place());
    EXPECT_EQ(std::vector<long long>(e.superseded_by.size(), 0), plan.superseded_by);
  }
}

}  // namespace
