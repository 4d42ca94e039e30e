/*
 * Tests reading the layout backwards. One test builds, for a sample entry of every category and
 * kind, the path get_local_file gives, and requires find_file_places to return that same category,
 * entry and kind among its answers. Table tests then pin down exact answers, including paths with
 * two readings and paths that must match nothing. Further tests fix the outputs of
 * find_entry_folders, get_entry_root, list_category_folders and describe_places. describe turns a
 * whole result list into one string, so one EXPECT_EQ checks both the results and their order.
 */
#include "file_place.h"

#include <gtest/gtest.h>

namespace {

// Each place becomes "procedure name|second|kind;", so an empty list gives "" and two readings of
// a path give two segments in find order.
std::string describe(const std::vector<file_place>& places) {
  std::string text;
  for (const file_place& place : places)
    text += describe_category(place.category).procedure + " " + place.entry.name + "|" +
            place.entry.second + "|" + place.kind + ";";
  return text;
}

// Every place the updater writes to reads back as the entry that put it there.
TEST(FindFilePlaces, ReadsBackEveryPlaceTheUpdaterWrites) {
  for (const category_info& category : list_categories()) {
    if (category.id == category_id::others) continue;
    // Flag categories must use their fixed name, and only pair-list categories get a second part.
    // The names hold spaces, so the test also shows that a mark may match a run with spaces, since
    // only a backslash ends it.
    manifest_entry entry = {category.kind == manifest_kind::flag ? category.fixed_name : "Song A",
                            category.kind == manifest_kind::pair_list ? "Pack 1" : ""};
    for (const std::string& kind : category.file_kinds) {
      std::string local = get_local_file(category, entry, kind);
      std::vector<file_place> places = find_file_places(local);
      // A path may read back as more than one entry (see Race-card below), so the test looks for
      // the expected one among all the results instead of requiring exactly one.
      bool found = false;
      for (const file_place& place : places)
        found = found || (place.category == category.id && place.entry.name == entry.name &&
                          place.entry.second == entry.second && place.kind == kind);
      EXPECT_TRUE(found) << local << " gave " << describe(places);
    }
  }
}

TEST(FindFilePlaces, TellsWhichEntryAPathBelongsTo) {
  struct example {
    std::string local;
    std::string expected;
  };
  // The rejected rows trace the matching rules: Other.mp3 fails because both name marks must bind
  // the same run, the pack-less path fails because the pack mark needs a non-empty run, and the
  // deeper path fails because no mark may span a backslash.
  const example examples[] = {
      {"..\\Songs\\Pack\\Song\\Song-bg.png", "get_songs Song|Pack|-bg.png;"},
      {"..\\Songs\\Pack\\Song\\Song.png", "get_songs Song|Pack|.png;"},
      {"..\\Songs\\Pack\\Song\\Other.mp3", ""},        // file named after another song
      {"..\\Songs\\Song\\Song.mp3", ""},               // no pack
      {"..\\Songs\\P\\Song\\extra\\Song.mp3", ""},     // one level too deep
      {"..\\Songs\\Pack\\Song\\Song.MP3", ""},         // kinds are exact
      {"..\\Courses\\oni\\Hard.crs", "get_onis Hard||.crs;"},
      // Either Race's card or the picture of a course named "Race-card".
      {"..\\Courses\\nonstop\\Race-card.png",
       "get_nonstops Race-card||.png;get_nonstops Race||-card.png;"},
      {"..\\Courses\\Hard.crs", ""},
      {"..\\CDTitles\\Logo.png", "get_cdtitles Logo||.png;"},
      {"..\\Themes\\Velmoor\\metrics.ini", "get_metrics metrics||.ini;"},
      {"..\\Themes\\Velmoor\\other.ini", ""},
      {"..\\Program\\Korvanth.exe", "get_ejecutable Korvanth||.exe;"},
      {"..\\Data\\readme.txt", ""},
  };
  for (const example& e : examples)
    EXPECT_EQ(describe(find_file_places(e.local)), e.expected) << e.local;
}

TEST(FindEntryFolders, FindsOnlyFoldersNamedAfterAnEntry) {
  // Only folders that contain the entry's name count, so the pack folder and fixed folders such as
  // nonstop or CDTitles give no answer.
  EXPECT_EQ(describe(find_entry_folders("..\\Songs\\Pack\\Song")), "get_songs Song|Pack|;");
  EXPECT_EQ(describe(find_entry_folders("..\\Songs\\Pack")), "");
  EXPECT_EQ(describe(find_entry_folders("..\\Courses\\nonstop")), "");
  EXPECT_EQ(describe(find_entry_folders("..\\CDTitles")), "");
}

TEST(GetEntryRoot, GivesTheTopFolderOfCategoriesWithEntries) {
  // nonstops and onis share one root; metrics, ejecutable and others must give empty, as their
  // files have fixed places or go anywhere.
  EXPECT_EQ(get_entry_root(describe_category(category_id::songs)), "..\\Songs");
  EXPECT_EQ(get_entry_root(describe_category(category_id::nonstops)), "..\\Courses");
  EXPECT_EQ(get_entry_root(describe_category(category_id::onis)), "..\\Courses");
  EXPECT_EQ(get_entry_root(describe_category(category_id::cdtitles)), "..\\CDTitles");
  EXPECT_EQ(get_entry_root(describe_category(category_id::metrics)), "");
  EXPECT_EQ(get_entry_root(describe_category(category_id::ejecutable)), "");
  EXPECT_EQ(get_entry_root(describe_category(category_id::others)), "");
}

TEST(ListCategoryFolders, GivesEachTopFolderACategoryFillsOnce) {
  // Courses appears once although two categories fill it, and the order follows list_categories.
  EXPECT_EQ(list_category_folders(),
            (std::vector<std::string>{"Songs", "Courses", "CDTitles", "Themes", "Program"}));
}

TEST(DescribePlaces, WritesThePatternForPeople) {
  // Songs has several kinds, joined after " + ". Metrics has one kind, which is appended directly,
  // giving "metrics.ini".
  EXPECT_EQ(describe_places(describe_category(category_id::songs)),
            "Songs/PACK/NAME/NAME + .mp3, .png, -bg.png, .kv, .ogg");
  EXPECT_EQ(describe_places(describe_category(category_id::metrics)), "Themes/Velmoor/metrics.ini");
}

}  // namespace
