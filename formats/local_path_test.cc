/*
 * Tests map_local_path, the name checks and join_path with tables of accepted and refused inputs.
 * Each refusal must also come with a reason.
 */
#include "local_path.h"

#include <gtest/gtest.h>

TEST(LocalPathTest, PathsInsideTheInstallation) {
  // Backslashes become '/'. Doubled separators and "." are dropped, and each "name\.." pair
  // cancels. Non-ASCII bytes pass through unchanged.
  struct { const char* path; const char* mapped; } cases[] = {
      {"..\\Songs\\Pack 1\\Song A\\Song A.mp3", "../Songs/Pack 1/Song A/Song A.mp3"},
      {"..\\Data\\readme.txt", "../Data/readme.txt"},
      {"../Data/readme.txt", "../Data/readme.txt"},
      {"notes.txt", "notes.txt"},  // the updater's own folder is inside too
      {"..\\Songs\\\\Song B\\Song B.mp3", "../Songs/Song B/Song B.mp3"},
      {".\\..\\.\\Data\\x", "../Data/x"},
      {"..\\a\\..\\b", "../b"},
      // No folder is made on the way to a name that ".." takes back.
      {"Data\\..\\..\\x.txt", "../x.txt"},
      {"..\\Songs\\Caf\xC3\xA9\\Caf\xE9.mp3", "../Songs/Caf\xC3\xA9/Caf\xE9.mp3"},
      {"..\\Songs\\.hidden\\CONSOLE.mp3", "../Songs/.hidden/CONSOLE.mp3"},
  };
  for (const auto& c : cases) {
    result<std::string> mapped = map_local_path(c.path);
    EXPECT_TRUE(mapped.ok()) << c.path << ": " << mapped.error;
    EXPECT_EQ(c.mapped, mapped.value);
  }
}

TEST(LocalPathTest, PathsThatLeaveOrNameNothing) {
  // These cases are refused: climbing past the one allowed "..", drive letters, absolute and UNC
  // paths, a trailing separator, control bytes, device names and names that end in '.' or hold
  // '?'.
  const char* cases[] = {
      "..\\..\\x",     "../../x",      "..\\a\\..\\..\\x", "C:\\x",         "c:x",
      "\\x",           "/etc/passwd",  "\\\\server\\share\\x", "",         "..",
      "..\\Data\\",    "..\\Da\nta\\x", "..\\Data\\x\r",   "..\\x\x7f",     ".",
      "Data\\..\\..\\..\\x", "..\\Songs\\CON\\a.mp3", "..\\Songs\\x\\nul.mp3",
      "..\\Data\\a?.txt", "..\\Songs\\Pack.\\a",
  };
  for (const char* path : cases) {
    result<std::string> mapped = map_local_path(path);
    EXPECT_FALSE(mapped.ok()) << '"' << path << "\" mapped to " << mapped.value;
    EXPECT_FALSE(mapped.error.empty());
  }
}

TEST(LocalPathTest, PlainNames) {
  // A plain name is a single component: it is not empty, ".", "..", and holds no separator, colon
  // or control byte.
  for (const char* name : {"Song A", "caf\xC3\xA9", "a.b", "...x"})
    EXPECT_EQ("", check_plain_name(name)) << name;
  for (const char* name : {"", ".", "..", "a\\b", "a/b", "a:b", "a\rb", "\tx"})
    EXPECT_NE("", check_plain_name(name)) << name;
}

TEST(LocalPathTest, NamesWindowsCannotStore) {
  // Device names are refused in any case and with any extension ("Con.txt", "NUL.tar.gz"). They
  // pass when lengthened ("CONSOLE", "COM10", "NUL_") or when used only as an extension ("x.CON").
  for (const char* name : {"Song A", "Caf\xC3\xA9", "Caf\xE9", ".hidden", "CONSOLE", "COM10",
                           "LPT0", "a.b", "NUL_", "x.CON"})
    EXPECT_EQ("", check_storable_name(name)) << name;
  for (const char* name : {"", "a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b", "a\\b", "a/b",
                           "a\x01", "dot.", "space ", "...", "CON", "con", "Con.txt",
                           "NUL.tar.gz", "aux", "PRN.mp3", "COM1", "com9.ini", "LPT1", "lpt9.x",
                           "COM\xC2\xB9", "CON .txt"})
    EXPECT_NE("", check_storable_name(name)) << name;
}

TEST(LocalPathTest, JoinPath) {
  // "." yields the relative path unchanged, and a folder ending in '/' gets no second slash.
  EXPECT_EQ("../x", join_path(".", "../x"));
  EXPECT_EQ("/tmp/u/../x", join_path("/tmp/u", "../x"));
  EXPECT_EQ("/tmp/u/../x", join_path("/tmp/u/", "../x"));
}
