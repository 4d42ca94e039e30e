/*
 * Drives run_category end to end against the fake server and installation of FakeInstallationTest.
 * publish_text places a file on the server, server->answers forces an outcome for a URL,
 * server->requests records each URL asked for in order, and server->in_flight sets how many
 * transfers run at once. Each test checks the text on out and err, the requests, and what ends up
 * under root, which holds the Updater folder. Together they cover manifests that are missing,
 * empty, hostile or huge, failures, ordering under concurrency, and the version's index.
 */
#include "category_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "content_hash.h"
#include "diagnostics.h"
#include "local_path.h"
#include "fake_installation.h"

namespace {

// run uses the fixture's target, so a test can set target.index or change the server before
// calling it.
struct CategoryRunTest : FakeInstallationTest {
  category_result run(category_id id, long long hundredths) {
    return run_category(describe_category(id), hundredths, target);
  }
};

TEST_F(CategoryRunTest, OneSongOfOneVersion) {
  // A song manifest pairs each song name with its pack on the next line. The server keeps the song
  // without the pack, while it is installed under "Songs/Pack 1".
  publish_text(server, "1.01/1.01_songs.txt", "Song A\nPack 1\n");
  for (std::string kind : {".mp3", ".png", "-bg.png", ".kv", ".ogg"})
    publish_text(server, "1.01/Songs/Song%20A/Song%20A" + kind, "data" + kind);

  EXPECT_TRUE(run(category_id::songs, 101).ok);

  EXPECT_EQ(
      "\nLooking for new songs!\n"
      "\nDownloading new songs, please wait...\n"
      "\n0%\n"
      "100.00% downloaded\n"
      "\nNew songs added:\n\n"
      "Song A\n",
      out.str());
  EXPECT_EQ("", err.str());
  std::vector<std::string> expected = {server->base + "1.01/1.01_songs.txt"};
  for (std::string kind : {".mp3", ".png", "-bg.png", ".kv", ".ogg"})
    expected.push_back(server->base + "1.01/Songs/Song%20A/Song%20A" + kind);
  // The manifest is requested first, then the five kinds in the category's order.
  EXPECT_EQ(expected, server->requests);
  EXPECT_EQ("data-bg.png", read_file(root + "/Songs/Pack 1/Song A/Song A-bg.png"));
  // list_files lists every file under root, so nothing exists but the five files and the fixture's
  // Updater/keep.
  EXPECT_EQ("Songs/Pack 1/Song A/Song A-bg.png\nSongs/Pack 1/Song A/Song A.kv\n"
            "Songs/Pack 1/Song A/Song A.mp3\nSongs/Pack 1/Song A/Song A.ogg\n"
            "Songs/Pack 1/Song A/Song A.png\nUpdater/keep\n",
            list_files(root));
}

TEST_F(CategoryRunTest, MissingManifestBringsNothing) {
  // Nothing is published, so version 110, named "1.1" on the server, finds no manifest, makes one
  // request and creates no folder.
  EXPECT_TRUE(run(category_id::songs, 110).ok);
  EXPECT_EQ("\nLooking for new songs!\n\nNo new songs in this update.\n\n", out.str());
  EXPECT_EQ(std::vector<std::string>{server->base + "1.1/1.1_songs.txt"}, server->requests);
  EXPECT_FALSE(path_exists(root + "/Songs"));
}

// Each named function runs its own category: its manifest, its messages.
TEST_F(CategoryRunTest, EachNamedFunctionRunsItsOwnCategory) {
  struct row {
    category_result (*get_category)(long long, update_target);
    category_id id;
  };
  const row rows[] = {{get_songs, category_id::songs},           {get_nonstops, category_id::nonstops},
                      {get_onis, category_id::onis},             {get_cdtitles, category_id::cdtitles},
                      {get_metrics, category_id::metrics},       {get_ejecutable, category_id::ejecutable},
                      {get_others, category_id::others}};
  for (const row& r : rows) {
    category_info category = describe_category(r.id);
    SCOPED_TRACE(category.procedure);
    // out and the request list are reset for each row. With nothing published, each category makes
    // exactly its own manifest request and prints nothing new.
    out.str("");
    server->requests.clear();
    EXPECT_TRUE(r.get_category(101, target).ok);
    EXPECT_EQ(category.messages.looking + category.messages.nothing_new, out.str());
    EXPECT_EQ(std::vector<std::string>{get_manifest_url(server->base, category, 101)}, server->requests);
  }
}

TEST_F(CategoryRunTest, EmptyManifestBringsNothing) {
  // An empty manifest does not count, so it reads like a missing one. Version 200 is named "2" on
  // the server.
  publish_text(server, "2/2_cdtitles.txt", "");
  EXPECT_TRUE(run(category_id::cdtitles, 200).ok);
  EXPECT_EQ("\nLooking for new CDTitles!\n\nNo new CDTitles in this update.\n\n", out.str());
}

TEST_F(CategoryRunTest, ProgressAndNamesFollowTheEntries) {
  // CRLF endings and a blank line still give three entries. Two has no file on the server and is
  // listed as not found, while One and Three are added with a single file each; the progress moves
  // by thirds, one step per entry.
  publish_text(server, "1.01/1.01_nonstops.txt", "One\r\nTwo\r\n\r\nThree\r\n");
  publish_text(server, "1.01/Courses/nonstop/One.crs", "1");
  publish_text(server, "1.01/Courses/nonstop/Three-desc.png", "3");

  EXPECT_TRUE(run(category_id::nonstops, 101).ok);

  EXPECT_EQ(
      "\nLooking for new nonstops!\n"
      "\nDownloading new nonstops, please wait...\n"
      "\n0%\n"
      "33.33% downloaded\n"
      "66.67% downloaded\n"
      "100.00% downloaded\n"
      "\nNew nonstops added:\n\n"
      "One\n"
      "Three\n"
      "\nNot found on the server:\n\n"
      "Two\n",
      out.str());
  EXPECT_EQ("1", read_file(root + "/Courses/nonstop/One.crs"));
  // Folders are made before each attempt, also for an entry that never arrives.
  EXPECT_TRUE(path_exists(root + "/Courses/nonstop"));
}

TEST_F(CategoryRunTest, FailedManifestStopsTheCategory) {
  // A failed manifest returns before the downloading message is printed.
  server->answers[server->base + "1.01/1.01_onis.txt"] = {transfer_outcome::failed, ""};
  category_result result = run(category_id::onis, 101);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(std::string::npos, result.error.find("1.01/1.01_onis.txt"));
  EXPECT_EQ("\nLooking for new onis!\n", out.str());
}

TEST_F(CategoryRunTest, FailedFileStopsTheCategoryAtOnce) {
  publish_text(server, "1.01/1.01_cdtitles.txt", "A\nB\n");
  server->answers[server->base + "1.01/CDTitles/A.png"] = {transfer_outcome::failed, ""};
  category_result result = run(category_id::cdtitles, 101);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(std::string::npos, result.error.find("CDTitles/A.png"));
  // The failed file is the last one requested, so nothing after it in the plan is asked for, and
  // no list of added names is printed.
  EXPECT_EQ(server->base + "1.01/CDTitles/A.png", server->requests.back());
  EXPECT_EQ(std::string::npos, out.str().find("New CDTitles added"));
}

TEST_F(CategoryRunTest, FlagsCountOnlyWhenExactlyOne) {
  // The trailing newline means this flag manifest is not exactly "1", so it does not count and no
  // Program folder is made.
  publish_text(server, "1.01/1.01_ejecutable.txt", "1\n");
  EXPECT_TRUE(run(category_id::ejecutable, 101).ok);
  EXPECT_EQ("\nLooking for new executable!\n\nNo new executable in this update.\n\n", out.str());
  EXPECT_FALSE(path_exists(root + "/Program"));
}

TEST_F(CategoryRunTest, FlaggedFileReplacesTheLocalOne) {
  // The existing metrics file is overwritten, and the flag category prints its done message with
  // no names.
  write_file(root + "/Themes/Velmoor/metrics.ini", "old");
  publish_text(server, "1.02/1.02_metrics.txt", "1");
  publish_text(server, "1.02/metrics.ini", "new");
  EXPECT_TRUE(run(category_id::metrics, 102).ok);
  EXPECT_EQ(
      "\nLooking for new metrics!\n"
      "\nDownloading new metrics, please wait...\n"
      "\n0%\n"
      "100.00% downloaded\n"
      "\nNew metrics added!\n\n",
      out.str());
  EXPECT_EQ("new", read_file(root + "/Themes/Velmoor/metrics.ini"));
}

TEST_F(CategoryRunTest, FlaggedFileMissingIsNoSuccess) {
  // The flag counts but its file is missing. The run still succeeds and warns on err with the
  // file's name, and the Program folder exists because folders are made before the attempt.
  publish_text(server, "1.01/1.01_ejecutable.txt", "1");
  EXPECT_TRUE(run(category_id::ejecutable, 101).ok);
  EXPECT_EQ(std::string::npos, out.str().find("New executable installed!"));
  EXPECT_NE(std::string::npos, err.str().find("Korvanth.exe"));
  EXPECT_TRUE(path_exists(root + "/Program"));
}

TEST_F(CategoryRunTest, OtherFilesGoWhereTheirManifestSays) {
  // An others manifest pairs the server file name with the local path. "local.txt", with no
  // folders, lands beside the updater, and "read me.txt" is requested with its space escaped.
  publish_text(server, "1.01/1.01_others.txt", "read me.txt\n..\\Data\\Docs\\readme.txt\nx\nlocal.txt\n");
  publish_text(server, "1.01/others_files/read%20me.txt", "hello");
  publish_text(server, "1.01/others_files/x", "beside the updater");
  EXPECT_TRUE(run(category_id::others, 101).ok);
  EXPECT_EQ("hello", read_file(root + "/Data/Docs/readme.txt"));
  EXPECT_EQ("beside the updater", read_file(root + "/Updater/local.txt"));
  EXPECT_EQ(
      "\nLooking for other files!\n"
      "\nDownloading new files, please wait...\n"
      "\n0%\n"
      "50.00% downloaded\n"
      "100.00% downloaded\n"
      "\nNew files added!\n\n",
      out.str());
}

TEST_F(CategoryRunTest, HostileEntriesTouchNothing) {
  std::string outside = root + "/../korvanth-outside";
  // Entries a, b and c point outside the installation, at a drive letter, and at a rooted path.
  // Only d is requested, and each refused name appears on err.
  publish_text(server, "1.01/1.01_others.txt",
               "a\n..\\..\\korvanth-outside\\a\nb\nC:\\b\nc\n\\c\nd\n..\\Data\\ok\n");
  publish_text(server, "1.01/others_files/a", "x");
  publish_text(server, "1.01/others_files/d", "fine");
  EXPECT_TRUE(run(category_id::others, 101).ok);
  EXPECT_FALSE(path_exists(outside));
  EXPECT_EQ("fine", read_file(root + "/Data/ok"));
  EXPECT_EQ((std::vector<std::string>{server->base + "1.01/1.01_others.txt",
                                      server->base + "1.01/others_files/d"}),
            server->requests);
  for (const char* name : {"\"a\"", "\"b\"", "\"c\""})
    EXPECT_NE(std::string::npos, err.str().find(name)) << err.str();
}

TEST_F(CategoryRunTest, SongNamesThatAreNotPlainAreSkipped) {
  // The lines pair as ("..", Pack), (Song, "..\..") and (Good, Pack), and Odd has no second line.
  // Both bad pairs are skipped by name and Odd is warned about. Good's folder is made even though
  // none of its files exist on the server.
  publish_text(server, "1.01/1.01_songs.txt", "..\nPack\nSong\n..\\..\nGood\nPack\nOdd\n");
  EXPECT_TRUE(run(category_id::songs, 101).ok);
  EXPECT_FALSE(path_exists(root + "/Songs/Pack/..mp3"));
  EXPECT_NE(std::string::npos, err.str().find("\"Odd\""));  // the odd line is named
  EXPECT_NE(std::string::npos, err.str().find("skipped \"..\""));
  EXPECT_NE(std::string::npos, err.str().find("skipped \"Song\""));
  for (const std::string& url : server->requests)
    EXPECT_EQ(std::string::npos, url.find("Songs/..")) << url;
  EXPECT_TRUE(path_exists(root + "/Songs/Pack/Good"));
}

// Properties of an entry that no retry can change skip that entry alone.
TEST_F(CategoryRunTest, NamesTooLongForTheFileSystemAreSkipped) {
  // A 10 KiB song name and an others path of 25 folders of 200 characters each are refused before
  // any request. The entries around the huge name still install and are listed in order.
  const std::string huge(10 * 1024, 'n');
  std::string deep = "..";
  for (int i = 0; i < 25; ++i) deep += "\\" + std::string(200, 'd');
  publish_text(server, "1.01/1.01_songs.txt", "Before\nPack\n" + huge + "\nPack\nAfter\nPack\n");
  publish_text(server, "1.01/Songs/Before/Before.mp3", "1");
  publish_text(server, "1.01/Songs/After/After.mp3", "2");
  publish_text(server, "1.01/1.01_others.txt", "x\n" + deep + "\\x\n");

  EXPECT_TRUE(run(category_id::songs, 101).ok);
  EXPECT_TRUE(run(category_id::others, 101).ok);

  EXPECT_EQ("1", read_file(root + "/Songs/Pack/Before/Before.mp3"));
  EXPECT_EQ("2", read_file(root + "/Songs/Pack/After/After.mp3"));
  EXPECT_NE(std::string::npos, out.str().find("Before\nAfter\n")) << out.str();
  for (const std::string& url : server->requests)
    EXPECT_EQ(std::string::npos, url.find("nnnn")) << url.substr(0, 80);
  EXPECT_NE(std::string::npos, err.str().find("is longer than " + std::to_string(kLongestName)));
  EXPECT_NE(std::string::npos, err.str().find("the path is longer than"));
  EXPECT_LT(err.str().size(), 2000u);  // the names are shown cut short
}

TEST_F(CategoryRunTest, ControlBytesInNamesReachTheConsoleEscaped) {
  // Escape bytes in names must never reach either stream; the refused name is shown with each such
  // byte written out as text.
  publish_text(server, "1.01/1.01_cdtitles.txt", "\x1b[31mRed\x1b[0m\nFine\n");
  publish_text(server, "1.01/1.01_onis.txt", "A\n\x1b]0;odd\x07\n");
  publish_text(server, "1.01/CDTitles/Fine.png", "f");
  EXPECT_TRUE(run(category_id::cdtitles, 101).ok);
  EXPECT_TRUE(run(category_id::onis, 101).ok);
  EXPECT_EQ(std::string::npos, err.str().find('\x1b'));
  EXPECT_EQ(std::string::npos, out.str().find('\x1b'));
  EXPECT_NE(std::string::npos, err.str().find("warning: skipped \"\\x1b[31mRed\\x1b[0m\": "))
      << err.str();
  EXPECT_EQ("f", read_file(root + "/CDTitles/Fine.png"));
}

TEST_F(CategoryRunTest, AFloodOfRefusedEntriesIsCounted) {
  // A hundred thousand refused entries print only kWarningsOfOneKind warnings plus one line
  // counting the rest, and the good entry still arrives.
  std::string manifest;
  for (int i = 0; i < 100000; ++i) manifest += "..\n";
  manifest += "Good\n";
  publish_text(server, "1.01/1.01_cdtitles.txt", manifest);
  publish_text(server, "1.01/CDTitles/Good.png", "g");
  EXPECT_TRUE(run(category_id::cdtitles, 101).ok);
  std::string expected;
  for (int i = 0; i < kWarningsOfOneKind; ++i)
    expected += "warning: skipped \"..\": the name is \"..\"\n";
  expected += "warning: " + std::to_string(100000 - kWarningsOfOneKind) + " more skipped entries of " +
              server->base + "1.01/1.01_cdtitles.txt were not shown one by one.\n";
  EXPECT_EQ(expected, err.str());
  EXPECT_EQ("g", read_file(root + "/CDTitles/Good.png"));
}

TEST_F(CategoryRunTest, FoldersFollowTheNormalizedPathOnly) {
  // "Data\..\..\x.txt" normalizes to x.txt at root. Folders come from that normalized path, so no
  // Updater/Data is made on the way.
  publish_text(server, "1.01/1.01_others.txt", "x\nData\\..\\..\\x.txt\n");
  publish_text(server, "1.01/others_files/x", "at the root");
  EXPECT_TRUE(run(category_id::others, 101).ok);
  EXPECT_EQ("at the root", read_file(root + "/x.txt"));
  EXPECT_EQ("Updater/keep\nx.txt\n", list_files(root));
  EXPECT_FALSE(path_exists(root + "/Updater/Data"));
}

TEST_F(CategoryRunTest, TemporariesOfAKilledRunAreRemoved) {
  // A temporary left for the same file by an earlier run is removed. One whose name carries a
  // further suffix is left alone, and no warning is written.
  write_file(root + "/CDTitles/.Label.png.part-Ab12Cd", "half of an earlier download");
  write_file(root + "/CDTitles/.Label.png.part-Ab12Cd.keep", "not ours");
  publish_text(server, "1.01/1.01_cdtitles.txt", "Label\n");
  publish_text(server, "1.01/CDTitles/Label.png", "whole");
  EXPECT_TRUE(run(category_id::cdtitles, 101).ok);
  EXPECT_EQ(".Label.png.part-Ab12Cd.keep\nLabel.png\n", list_files(root + "/CDTitles"));
  EXPECT_EQ("", err.str());
}

// Files that end out of order, as several in flight do, still give the
// console of one file at a time.
TEST_F(CategoryRunTest, FilesEndingOutOfOrderReadInOrder) {
  // Three songs in pack P, with B's files missing. The console must be identical for 1, 4 and 15
  // transfers in flight, because entries are written in manifest order.
  publish_text(server, "1.01/1.01_songs.txt", "A\nP\nB\nP\nC\nP\n");
  for (std::string song : {"A", "C"})
    for (std::string kind : {".mp3", ".kv"})
      publish_text(server, "1.01/Songs/" + song + "/" + song + kind, song + kind);
  std::string one_at_a_time;
  for (size_t in_flight : {1, 4, 15}) {
    SCOPED_TRACE(in_flight);
    server->in_flight = in_flight;
    out.str("");
    EXPECT_TRUE(run(category_id::songs, 101).ok);
    if (in_flight == 1) one_at_a_time = out.str();
    EXPECT_EQ(one_at_a_time, out.str());
    // Each run overwrites the same files, so C's last kind must be whole after every setting.
    EXPECT_EQ("C.kv", read_file(root + "/Songs/P/C/C.kv"));
  }
  EXPECT_NE(std::string::npos,
            one_at_a_time.find("33.33% downloaded\n66.67% downloaded\n100.00% downloaded\n"
                               "\nNew songs added:\n\nA\nC\n\nNot found on the server:\n\nB\n"))
      << one_at_a_time;
}

TEST_F(CategoryRunTest, TheFirstFailureInManifestOrderIsReported) {
  // C and E fail. Whether one or six transfers are in flight, the error names C, and the console
  // shows only A and B as ended (1/6 and 2/6), just as with one file at a time.
  publish_text(server, "1.01/1.01_cdtitles.txt", "A\nB\nC\nD\nE\nF\n");
  for (std::string name : {"A", "B", "D", "F"}) publish_text(server, "1.01/CDTitles/" + name + ".png", name);
  for (std::string name : {"C", "E"})
    server->answers[server->base + "1.01/CDTitles/" + name + ".png"] = {transfer_outcome::failed, ""};
  for (size_t in_flight : {1, 6}) {
    SCOPED_TRACE(in_flight);
    server->in_flight = in_flight;
    out.str("");
    category_result result = run(category_id::cdtitles, 101);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.error.find("CDTitles/C.png")) << result.error;
    EXPECT_EQ("\nLooking for new CDTitles!\n\nDownloading new CDTitles, please wait...\n\n0%\n"
              "16.67% downloaded\n33.33% downloaded\n",
              out.str());
  }
}

// With an index, only what it lists is asked for, a file already in place is
// not fetched again, and what arrives must be what it says.
TEST_F(CategoryRunTest, WithAnIndexOnlyWhatItVouchesForIsFetched) {
  const std::string manifest = "Run\n";
  // The index lists the manifest and three of the four files, but not Run-card.png.
  publish_text(server, "1.01/1.01_nonstops.txt", manifest);
  for (std::string kind : {".crs", ".png", "-card.png", "-desc.png"})
    publish_text(server, "1.01/Courses/nonstop/Run" + kind, "data" + kind);
  auto listed = [](std::string path, std::string content) {
    // listed builds each index entry from the very content the server holds, so every listed file
    // matches until the server's copy changes.
    return index_entry{compute_sha256(content).value, static_cast<long long>(content.size()), path};
  };
  auto index = std::make_shared<version_index>();
  index->hundredths = 101;
  for (index_entry entry : {listed("1.01_nonstops.txt", manifest),
                            listed("Courses/nonstop/Run.crs", "data.crs"),
                            listed("Courses/nonstop/Run.png", "data.png"),
                            listed("Courses/nonstop/Run-desc.png", "data-desc.png")})
    index->entries[entry.path] = entry;
  target.index = index;
  write_file(root + "/Courses/nonstop/Run.png", "data.png");  // already in place

  EXPECT_TRUE(run(category_id::nonstops, 101).ok);
  // Run.png is already in place with its listed content, so only Run.crs and Run-desc.png are
  // requested, and the unlisted Run-card.png is never made.
  EXPECT_EQ((std::vector<std::string>{server->base + "1.01/1.01_nonstops.txt",
                                      server->base + "1.01/Courses/nonstop/Run.crs",
                                      server->base + "1.01/Courses/nonstop/Run-desc.png"}),
            server->requests);
  EXPECT_EQ("data-desc.png", read_file(root + "/Courses/nonstop/Run-desc.png"));
  EXPECT_FALSE(path_exists(root + "/Courses/nonstop/Run-card.png"));

  // A file that is not what the index says fails the category and is not
  // installed.
  publish_text(server, "1.01/Courses/nonstop/Run-desc.png", "changed on the server");
  // The local copy is removed so that Run-desc.png is requested again and meets the changed
  // content.
  std::remove((root + "/Courses/nonstop/Run-desc.png").c_str());
  category_result changed = run(category_id::nonstops, 101);
  EXPECT_FALSE(changed.ok);
  EXPECT_NE(std::string::npos, changed.error.find("does not match the version's index")) << changed.error;
  EXPECT_FALSE(path_exists(root + "/Courses/nonstop/Run-desc.png"));
}

}  // namespace
