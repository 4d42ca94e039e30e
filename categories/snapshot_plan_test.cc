/*
 * Checks plan_snapshot_checks on four entries under one place: the order of the checks, the
 * escaped fetch address built from each entry's own version, the local path and its folders, the
 * expected hash and size, and a path too long for the place being planned as unsafe.
 */
#include "snapshot_plan.h"

#include <gtest/gtest.h>

namespace {

plan_place make_place() {
  plan_place place;
  place.server_base = "http://host/game_data/";
  place.work_dir = "inst/Updater";
  place.absolute_folder = "/home/player/inst/Updater";
  place.longest_path = 200;
  return place;
}

TEST(SnapshotPlanTest, EachFileIsCheckedWhereItLiesAndFetchedFromItsVersion) {
  version_snapshot snapshot;
  snapshot.hundredths = 110;
  // Going by the checks below, an entry's first fields are the hash, the size, the version in
  // hundredths and the path below that version's server folder.
  const std::string hash(64, 'a');
  snapshot.entries["Songs/Pack 1/Song A/Song A.mp3"] = {hash, 12, 110, "Songs/Song A/Song A.mp3",
                                                        "Songs/Pack 1/Song A/Song A.mp3"};
  snapshot.entries["Program/Korvanth.exe"] = {hash, 7, 102, "Korvanth.exe", "Program/Korvanth.exe"};
  // With 200 name bytes, this path is longer than the place's longest_path of 200 once it is
  // joined to absolute_folder.
  snapshot.entries["Data/" + std::string(200, 'x')] = {hash, 1, 101, "others_files/x",
                                                      "Data/" + std::string(200, 'x')};
  snapshot.entries["Data/a#b%.txt"] = {hash, 3, 101, "others_files/a#b%", "Data/a#b%.txt"};
  std::vector<planned_check> checks = plan_snapshot_checks(snapshot, make_place());
  // The checks come out ordered by installation path: Data/a#b%.txt, the long Data path, Program,
  // then Songs.
  ASSERT_EQ(4u, checks.size());

  EXPECT_EQ("Data/a#b%.txt", checks[0].install_path);
  EXPECT_EQ("", checks[0].unsafe);
  // '#' and '%' are escaped as %23 and %25, and 101 hundredths is written as 1.01.
  EXPECT_EQ("http://host/game_data/1.01/others_files/a%23b%25", checks[0].fetch.url);
  EXPECT_EQ("inst/Updater/../Data/a#b%.txt", checks[0].fetch.path);
  EXPECT_EQ((std::vector<std::string>{"inst/Updater/..", "inst/Updater/../Data"}),
            checks[0].fetch.folders);

  EXPECT_EQ("", checks[1].fetch.url);  // too long for the place
  EXPECT_NE("", checks[1].unsafe);

  const planned_check& exe = checks[2];
  EXPECT_EQ("Program/Korvanth.exe", exe.install_path);
  EXPECT_EQ("http://host/game_data/1.02/Korvanth.exe", exe.fetch.url);
  EXPECT_EQ("inst/Updater/../Program/Korvanth.exe", exe.fetch.path);
  EXPECT_TRUE(exe.fetch.expected.known);
  EXPECT_EQ(hash, exe.fetch.expected.sha256);
  EXPECT_EQ(7, exe.fetch.expected.size);

  const planned_check& song = checks[3];
  // 110 hundredths is written as 1.1, and the spaces in the server path become %20, while the
  // local path keeps its spaces.
  EXPECT_EQ("http://host/game_data/1.1/Songs/Song%20A/Song%20A.mp3", song.fetch.url);
  EXPECT_EQ("inst/Updater/../Songs/Pack 1/Song A/Song A.mp3", song.fetch.path);
  // "../Songs/Pack 1/Song A/Song A.mp3" has four slashes, so it has four folders to create.
  EXPECT_EQ(4u, song.fetch.folders.size());
}

}  // namespace
