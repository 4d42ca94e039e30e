/*
 * Tests scan_staging on real staging folders built under a temporary folder: each test writes
 * files at relative paths, scans, and compares the sorted entries or the problem lines. The
 * fixture makes a fresh folder before each test and removes it after. list_entries flattens one
 * category's entries into a string, so a whole category is checked in one comparison. The cases
 * cover sorting into categories, the naming of other files, course files whose names could fit two
 * entries, and refusals of bad names, links, empty entry folders, duplicate entry names and a
 * missing folder.
 */
#include "staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "temp_dir.h"

namespace {

class StagingTest : public testing::Test {
 protected:
  void SetUp() override { staging_ = make_temp_dir(); }
  void TearDown() override { remove_tree(staging_); }

  // Each file's content names its own path, so no two staged files are alike.
  void stage(std::string relative) { write_file(staging_ + "/" + relative, "content of " + relative); }

  // The entries of one category as "name|second:kind,kind;".
  std::string list_entries(const staging_scan& scan, category_id id) {
    std::string text;
    // Only the category with `id` contributes. Each of its entries adds its name, its second field
    // and every file's kind followed by a comma, so an other file, whose kind is empty, still
    // shows as a lone ",".
    for (const staged_category& staged : scan.categories) {
      if (staged.category.id != id) continue;
      for (const staged_entry& entry : staged.entries) {
        text += entry.entry.name + "|" + entry.entry.second + ":";
        for (const staged_file& file : entry.files) text += file.kind + ",";
        text += ";";
      }
    }
    return text;
  }

  std::string staging_;
};

TEST_F(StagingTest, SortsEveryFileIntoTheEntryThatInstallsItThere) {
  // Fifteen files spread over every category. The three readme files differ only in case and
  // place, which the naming of other files has to resolve.
  for (const char* relative :
       {"Songs/Pack A/Song One/Song One.ogg", "Songs/Pack A/Song One/Song One.mp3",
        "Songs/Pack A/Song One/Song One-bg.png", "Songs/Pack B/Two/Two.kv",
        "Courses/nonstop/Race.crs", "Courses/oni/Hard-desc.png", "CDTitles/Logo.png",
        "Themes/Velmoor/metrics.ini", "Themes/Velmoor/fonts.ini", "Program/Korvanth.exe",
        "Program/helper.dll", "Data/readme.txt", "readme.txt", "Data/Sub/README.TXT",
        "Updater/korvanth-updater.exe"})
    stage(relative);
  staging_scan scan = scan_staging(staging_);
  ASSERT_EQ(scan.problems, std::vector<std::string>());
  ASSERT_EQ(scan.categories.size(), list_categories().size());
  // The .mp3 comes first although the .ogg was staged before it, and the pack folder's name
  // becomes the entry's second field.
  EXPECT_EQ(list_entries(scan, category_id::songs),
            "Song One|Pack A:.mp3,-bg.png,.ogg,;Two|Pack B:.kv,;");  // in the kinds' order
  EXPECT_EQ(list_entries(scan, category_id::nonstops), "Race|:.crs,;");
  EXPECT_EQ(list_entries(scan, category_id::onis), "Hard|:-desc.png,;");
  EXPECT_EQ(list_entries(scan, category_id::cdtitles), "Logo|:.png,;");
  EXPECT_EQ(list_entries(scan, category_id::metrics), "metrics|:.ini,;");
  EXPECT_EQ(list_entries(scan, category_id::ejecutable), "Korvanth|:.exe,;");
  // Other files keep their place; their server names are flat and unique,
  // also where case is ignored.
  EXPECT_EQ(list_entries(scan, category_id::others),
            "README.TXT|..\\Data\\Sub\\README.TXT:,;"
            "2-readme.txt|..\\Data\\readme.txt:,;"
            "helper.dll|..\\Program\\helper.dll:,;"
            "fonts.ini|..\\Themes\\Velmoor\\fonts.ini:,;"
            "korvanth-updater.exe|..\\Updater\\korvanth-updater.exe:,;"
            "3-readme.txt|..\\readme.txt:,;");
  // The others above come in byte order of their paths: Data/Sub sorts before Data/readme because
  // capitals sort first. The first of the three readme names keeps it, and the later ones get "2-"
  // and "3-", since the names clash once case is ignored. Two songs, one entry in each of five
  // more categories and six others make 13.
  EXPECT_EQ(count_staged_entries(scan), 13u);
  // Every recorded source must still name a staged file, since the scan records paths into the
  // staging folder itself.
  for (const staged_category& staged : scan.categories)
    for (const staged_entry& entry : staged.entries)
      for (const staged_file& file : entry.files) EXPECT_TRUE(path_exists(file.source)) << file.source;
}

TEST_F(StagingTest, GivesACourseFileToTheCourseOtherFilesName) {
  for (const char* relative : {"Courses/nonstop/Race.crs", "Courses/nonstop/Race-card.png",
                               "Courses/nonstop/Solo-card.png", "Courses/oni/Duo-card.crs",
                               "Courses/oni/Duo-card.png"})
    stage(relative);
  staging_scan scan = scan_staging(staging_);
  ASSERT_EQ(scan.problems, std::vector<std::string>());
  // Race-card.png joins Race because Race.crs is beside it, while Solo-card.png has no course
  // beside it and still becomes the entry Solo. With Duo-card.crs staged, Duo-card.png goes to the
  // entry Duo-card as its .png rather than to an entry Duo.
  EXPECT_EQ(list_entries(scan, category_id::nonstops), "Race|:.crs,-card.png,;Solo|:-card.png,;");
  EXPECT_EQ(list_entries(scan, category_id::onis), "Duo-card|:.crs,.png,;");
}

TEST_F(StagingTest, RefusesWhatTheUpdaterCannotCarry) {
  struct example {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string expected;  // a piece of a problem line, after the staging folder
  };
  // The first row stages nothing and the second only an empty entry folder. A Song.MP3 is refused
  // for its case, and files at the wrong depth or of an unknown kind are refused too. Name checks
  // on a song name the entry folder, not the file.
  const example examples[] = {
      {{}, {}, ": holds nothing to publish"},
      {{}, {"Songs/Pack/Song"}, "/Songs/Pack/Song: holds no file"},
      {{"Songs/Pack/Song/Song.MP3"}, {}, "/Songs/Pack/Song/Song.MP3: is no file the updater"},
      {{"Songs/Pack/Song/Song.mp3", "Songs/Pack/Song/notes.txt"}, {}, "/Songs/Pack/Song/notes.txt: is no file"},
      {{"Songs/readme.txt"}, {}, "/Songs/readme.txt: is no file"},
      {{"Songs/Pack/Song.mp3"}, {}, "/Songs/Pack/Song.mp3: is no file"},
      {{"Courses/marathon/Long.crs"}, {}, "/Courses/marathon/Long.crs: is no file"},
      {{"CDTitles/Logo.jpg"}, {}, "/CDTitles/Logo.jpg: is no file"},
      {{"Songs/P1/Same/Same.mp3", "Songs/P2/Same/Same.ogg"}, {}, "/Songs/P2/Same/Same.ogg: another entry named \"Same\""},
      {{"Songs/Pack/50%/50%.mp3"}, {}, "/Songs/Pack/50%: the name holds \"%\""},
      {{"CDTitles/A#1.png"}, {}, "/CDTitles/A#1.png: the name holds \"#\""},
      {{"Data/why?.txt"}, {}, "/Data/why?.txt: the name holds \"?\""},
      {{"Data/cr\r.txt"}, {}, "/Data/cr\r.txt: the name holds a control character"},
      {{"Data/back\\slash.txt"}, {}, "/Data/back\\slash.txt: the name holds a path separator"},
      {{"Data/dot."}, {}, "/Data/dot.: Windows cannot store a name that ends in a dot or a space"},
      {{"Data/data_version.bin"}, {}, "/Data/data_version.bin: it is the installed version record"},
      {{"Courses/oni/Hard .crs"}, {}, "/Courses/oni/Hard .crs: as the entry \"Hard \": Windows cannot store a name that ends in a dot or a space"},
      {{"Songs/Pack/LPT\xC2\xB2/LPT\xC2\xB2.mp3"}, {}, "/Songs/Pack/LPT\xC2\xB2: Windows reserves the name LPT\xC2\xB2 for a device"},
      {{"Courses/oni/nul-desc.png"}, {}, "/Courses/oni/nul-desc.png: as the entry \"nul\": Windows reserves the name nul for a device"},
  };
  for (const example& e : examples) {
    // Each row gets a fresh folder of its own, so one row's problems cannot mask another's.
    std::string staging = make_temp_dir();
    for (const std::string& file : e.files) write_file(staging + "/" + file, "x");
    for (const std::string& folder : e.folders) std::filesystem::create_directories(staging + "/" + folder);
    staging_scan scan = scan_staging(staging);
    std::string problems;
    for (const std::string& problem : scan.problems) problems += problem + "\n";
    // The expected piece is sought right after the staging path among all problem lines. A row
    // passes whatever other problems come with it, but only when the problem names the right path.
    EXPECT_NE(problems.find(staging + e.expected), std::string::npos)
        << "expected \"" << e.expected << "\" in:\n" << problems;
    remove_tree(staging);
  }
}

TEST_F(StagingTest, RefusesLinksAndAMissingFolder) {
  stage("Data/real.txt");
  // The link points at a staged file, so only the link itself may be refused, and the real file
  // must pass.
  ASSERT_EQ(symlink((staging_ + "/Data/real.txt").c_str(), (staging_ + "/Data/link.txt").c_str()), 0);
  staging_scan scan = scan_staging(staging_);
  ASSERT_EQ(scan.problems.size(), 1u);
  EXPECT_EQ(scan.problems[0], staging_ + "/Data/link.txt: is a symbolic link; stage the file itself");

  // A path that is not there yields exactly one problem rather than an empty scan.
  scan = scan_staging(staging_ + "/missing");
  ASSERT_EQ(scan.problems.size(), 1u);
  EXPECT_EQ(scan.problems[0], staging_ + "/missing: is not a folder");
}

}  // namespace
