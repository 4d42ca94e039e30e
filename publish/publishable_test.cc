#include "publishable.h"

#include <gtest/gtest.h>

#include <vector>

#include "layout.h"
#include "local_path.h"
#include "windows_name.h"

namespace {

TEST(PublishableName, AcceptsNamesTheUpdaterCarriesUnchanged) {
  for (std::string name : {"Song A", "Canción ñ", "曲", "a.b.c", "x-bg", "(1) [2] {3} 'q' &+=,;!~@$^",
                           "CONSOLE", "com10", ".hidden"})
    EXPECT_EQ(check_publishable_name(name), "") << name;
}

TEST(PublishableName, RefusesNamesThatWouldBeRefusedOrChanged) {
  for (std::string name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", "a:b", "tab\there", "cr\r", "nl\n",
                           std::string("nul\0x", 5), "del\x7f", "50%", "a#b", "why?", "a<b", "a>b",
                           "a\"b", "a|b", "a*b", "trailing ", "trailing.", "\xEF\xBB\xBFSong",
                           "CON", "nul.txt", "Com1", "LPT9.png", "aux .txt"})
    EXPECT_NE(check_publishable_name(name), "") << name;
}

// A name every updater skips (map_local_path refuses a path through it) must
// never be published, and the publisher must not refuse a name for Windows'
// sake that the updater would take.
TEST(PublishableName, RefusesForWindowsExactlyWhatTheUpdaterSkips) {
  struct example {
    std::string name;
    bool skipped;
  };
  const example examples[] = {
      {"COM\xC2\xB9", true},        // COM and a superscript one
      {"LPT\xC2\xB2", true},        // LPT and a superscript two
      {"com\xC2\xB3.png", true},
      {"CON.txt", true},
      {"nul", true},
      {"com3.png", true},
      {"Lpt9.ogg", true},
      {"aux .txt", true},
      {"PRN.tar.gz", true},
      {"Logo.", true},
      {"Logo ", true},
      {"Logo.png.", true},
      {"COM10", false},
      {"COM\xE2\x81\xB4", false},  // a superscript four is no device
      {"COM\xC2\xB9x", false},
      {"CONSOLE.txt", false},
      {"x.nul", false},
      {" Logo", false},
      {".Logo", false},
  };
  category_info songs = describe_category(category_id::songs);
  for (const example& e : examples) {
    SCOPED_TRACE(testing::PrintToString(e.name));
    EXPECT_EQ(check_storable_name(e.name).empty(), !e.skipped);
    // As a song, its name is a folder and the start of a file name.
    result<std::string> song = map_local_path(get_local_file(songs, {e.name, "Pack"}, ".mp3"));
    EXPECT_EQ(song.ok(), !e.skipped) << song.error;
    std::string why = check_publishable_name(e.name);
    EXPECT_EQ(why.empty(), !e.skipped) << why;
  }
}

TEST(PublishableLocalPath, AcceptsPlacesInsideTheInstallation) {
  for (std::string path : {"..\\Data\\readme.txt", "..\\readme.txt", "local.txt",
                           "..\\Data\\Sub dir\\ñ.txt", "../Data/readme.txt"})
    EXPECT_EQ(check_publishable_local_path(path), "") << path;
}

TEST(PublishableLocalPath, RefusesPlacesOutsideOrUnsafe) {
  for (std::string path : {"", "..\\..\\etc\\passwd", "\\abs.txt", "C:\\x.txt", "..\\Data\\",
                           "..\\Data\\a%b.txt", "..\\Da*ta\\x.txt", "..\\Data\\con.txt",
                           // the record the updater keeps, however it is written
                           "..\\Data\\data_version.bin", "..\\data\\DATA_VERSION.BIN",
                           "..\\Songs\\..\\Data\\data_version.bin"})
    EXPECT_NE(check_publishable_local_path(path), "") << path;
}

}  // namespace
