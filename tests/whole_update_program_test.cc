// The built updater, run as a player runs it: from its folder inside an
// installation, against a real web server. Whole runs, from the version check
// to the last line on the console: nothing to do, versions that bring
// nothing, runs that cannot start, and three versions bringing every category.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apache_server.h"
#include "program_harness.h"
#include "temp_dir.h"
#include "update_run.h"

namespace {

// What the player sees of the whole update, after the banner. The file holds
// it byte for byte, its blank lines at the end included.
std::string read_whole_update_transcript() {
  // The path is joined at compile time by literal concatenation. A missing file gives "<missing>",
  // which the check at the start of FromOneToTheServersVersion rejects.
  return read_file(KORVANTH_TEST_SOURCE_DIR "/whole_update_transcript.txt");
}

// The warnings of the whole update, on the error stream.
const char kWholeUpdateWarnings[] =
    "warning: update 1.03 announces metrics.ini but the server does not have it; it was not installed.\n"
    "warning: skipped \"evil\": the path leads outside the installation\n";

// The record already equals the server's version, so nothing is applied, nothing goes to stderr
// and the record stays as it was.
TEST_P(ProgramTest, UpToDate) {
  write_file(dir + kRecord, "1.25");
  publish("actual_version.txt", "1.25");
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status);
  // Exact match: after the banner, only the message and two blank lines.
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n\n\n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("1.25", read_file(dir + kRecord));
}

TEST_P(ProgramTest, PendingVersionsWithNothingInThem) {
  // A trailing newline in the server's version file must be tolerated.
  publish("actual_version.txt", "1.02\n");
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status) << run.err;
  std::string nothing_new =
      "\nLooking for new songs!\n\nNo new songs in this update.\n\n"
      "\nLooking for new nonstops!\n\nNo new nonstops in this update.\n\n"
      "\nLooking for new onis!\n\nNo new onis in this update.\n\n"
      "\nLooking for new CDTitles!\n\nNo new CDTitles in this update.\n\n"
      "\nLooking for new metrics!\n\nNo new metrics in this update.\n\n"
      "\nLooking for new executable!\n\nNo new executable in this update.\n\n"
      "\nLooking for other files!\n\nNo new files in this update.\n\n";
  // The server announces 1.02 but publishes no lists, so each pending version reports all seven
  // categories empty.
  EXPECT_EQ(std::string(kBanner) +
                "--------------------\nApplying update 1.01\n--------------------\n\n" +
                nothing_new +
                "--------------------\nApplying update 1.02\n--------------------\n\n" +
                nothing_new + "YOUR GAME IS NOW UP TO DATE!!!\n\n\n",
            run.out);
  // The record still advances to the server's version although nothing was installed.
  EXPECT_EQ("1.02", read_file(dir + kRecord));
}

// A run that cannot tell which versions to apply stops before it writes
// anything, and its error names the file it could not read.
TEST_P(ProgramTest, ARunThatCannotTellTheVersionsChangesNothing) {
  // One row per way the versions cannot be told. arrange runs after the shared reset in the loop.
  struct example {
    const char* name;
    std::function<void(ProgramTest*)> arrange;
    const char* names;  // the file the error names
  };
  const std::vector<example> examples = {
      {"MissingRecord",
       [](ProgramTest* t) {
         // The record lives under install/Data, so this removes the file the error must name.
         remove_tree(t->dir + "/install/Data");
         t->publish("actual_version.txt", "1.02");
         t->serve();
       },
       "data_version.bin"},
      // Nothing listens on the port.
      {"ServerDown", [](ProgramTest*) {}, "actual_version.txt"},
      {"WrongVersionFileOnTheServer",
       [](ProgramTest* t) {
         // Removed after the shared publish of 1.00, so the server has no version file to give.
         remove_tree(t->dir + "/www/game_data/actual_version.txt");
         t->serve();
       },
       "actual_version.txt"},
  };
  for (const example& row : examples) {
    SCOPED_TRACE(row.name);
    // Each row starts with the server stopped and a fresh handle, so no row inherits the previous
    // row's server. The ServerDown row relies on this because it never serves.
    stop_apache(server);
    server = apache_server();
    write_file(dir + kRecord, "1.00");
    publish("actual_version.txt", "1.00");
    row.arrange(this);
    // A fatal failure inside arrange, such as a server that would not start, leaves nothing
    // meaningful to run.
    if (HasFatalFailure()) return;
    // Snapshots taken before the run, so that the checks below prove the run changed nothing on
    // disk.
    std::string files = list_files(dir + "/install");
    std::string record = read_file(dir + kRecord);
    bool data_folder = path_exists(dir + "/install/Data");

    program_run run = run_updater();
    EXPECT_EQ(1, run.status);
    // Nothing but the banner and two blank lines: the run reported no version at all.
    EXPECT_EQ(std::string(kBanner) + "\n\n", run.out);
    EXPECT_NE(std::string::npos, run.err.find(row.names)) << run.err;
    EXPECT_EQ(files, list_files(dir + "/install"));
    EXPECT_EQ(record, read_file(dir + kRecord));
    EXPECT_EQ(data_folder, path_exists(dir + "/install/Data"));
  }
}

// Three versions with every category; some files missing on the server, some
// entries hostile.
struct WholeUpdateTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    publish("actual_version.txt", "1.03");
    // The list alternates song and pack lines. Song A goes to Pack 1 and Beat to Pack 2, as
    // expect_installed shows.
    publish("1.01/1.01_songs.txt", "Song A\nPack 1\nBeat\nPack 2\n");
    publish("1.01/Songs/Song A/Song A.mp3", binary_bytes(64));
    // Each file's content is its own name, so a file placed under the wrong name shows up in the
    // content checks.
    for (std::string kind : {".png", "-bg.png", ".kv", ".ogg"})
      publish("1.01/Songs/Song A/Song A" + kind, "Song A" + kind);
    publish("1.01/Songs/Beat/Beat.mp3", "Beat.mp3");
    publish("1.01/Songs/Beat/Beat.kv", "Beat.kv");
    publish("1.01/1.01_nonstops.txt", "Marathon\n");
    publish("1.01/Courses/nonstop/Marathon.crs", "Marathon.crs");
    publish("1.01/Courses/nonstop/Marathon.png", "Marathon.png");
    publish("1.01/1.01_cdtitles.txt", "Label\n");
    publish("1.01/CDTitles/Label.png", binary_bytes(2));
    publish("1.01/1.01_metrics.txt", "1");
    publish("1.01/metrics.ini", "[Theme]\nversion=1\n");

    // CRLF line endings on purpose. Ghost has no file on the server, so only Trial.crs is
    // installed.
    publish("1.02/1.02_onis.txt", "Trial\r\nGhost\r\n");
    publish("1.02/Courses/oni/Trial.crs", "Trial.crs");
    publish("1.02/1.02_ejecutable.txt", "1");
    publish("1.02/Korvanth.exe", binary_bytes(16));
    // Pairs of source name and Windows-style destination relative to the updater's folder:
    // ..\Data\notes.txt ends up as install/Data/notes.txt.
    publish("1.02/1.02_others.txt",
            "notes.txt\n..\\Data\\notes.txt\nnew file.txt\n..\\Extras\\Deep\\new file.txt\n");
    publish("1.02/others_files/notes.txt", "notes");
    publish("1.02/others_files/new file.txt", "deep");

    publish("1.03/1.03_songs.txt", "Song A\nPack 1\n");
    publish("1.03/Songs/Song A/Song A.mp3", "a newer mix");
    publish("1.03/1.03_ejecutable.txt", "1\n");
    // 1.03 announces metrics but publishes no metrics.ini. This produces the first warning, and
    // 1.01's metrics stay installed.
    publish("1.03/1.03_metrics.txt", "1");
    // ..\..\evil.txt from the updater's folder would land beside the installation. The second
    // warning expects it skipped, and expect_installed checks it is absent.
    publish("1.03/1.03_others.txt", "evil\n..\\..\\evil.txt\n");
    publish("1.03/others_files/evil", "must not be written");
    // A pre-existing theme file, which 1.01's metrics must replace.
    write_file(dir + "/install/Themes/Velmoor/metrics.ini", "old metrics");
  }

  // The exact sorted listing shows nothing extra was written, such as a course for Ghost or a file
  // named evil.
  void expect_installed() {
    EXPECT_EQ(
        "CDTitles/Label.png\n"
        "Courses/nonstop/Marathon.crs\n"
        "Courses/nonstop/Marathon.png\n"
        "Courses/oni/Trial.crs\n"
        "Data/data_version.bin\n"
        "Data/notes.txt\n"
        "Extras/Deep/new file.txt\n"
        "Program/Korvanth.exe\n"
        "Songs/Pack 1/Song A/Song A-bg.png\n"
        "Songs/Pack 1/Song A/Song A.kv\n"
        "Songs/Pack 1/Song A/Song A.mp3\n"
        "Songs/Pack 1/Song A/Song A.ogg\n"
        "Songs/Pack 1/Song A/Song A.png\n"
        "Songs/Pack 2/Beat/Beat.kv\n"
        "Songs/Pack 2/Beat/Beat.mp3\n"
        "Themes/Velmoor/metrics.ini\n"
        "Updater/korvanth-updater.exe\n"
        "Updater/readme.txt\n",
        list_files(dir + "/install"));
    // 1.03's mix replaced the one installed by 1.01.
    EXPECT_EQ("a newer mix", read_file(dir + "/install/Songs/Pack 1/Song A/Song A.mp3"));
    EXPECT_EQ("Song A-bg.png", read_file(dir + "/install/Songs/Pack 1/Song A/Song A-bg.png"));
    EXPECT_EQ(binary_bytes(2), read_file(dir + "/install/CDTitles/Label.png"));
    EXPECT_EQ(binary_bytes(16), read_file(dir + "/install/Program/Korvanth.exe"));
    EXPECT_EQ("[Theme]\nversion=1\n", read_file(dir + "/install/Themes/Velmoor/metrics.ini"));
    EXPECT_EQ("deep", read_file(dir + "/install/Extras/Deep/new file.txt"));
    // This is where the hostile destination would have resolved.
    EXPECT_FALSE(path_exists(dir + "/evil.txt"));
    EXPECT_EQ("1.03", read_file(dir + kRecord));
  }
};

TEST_P(WholeUpdateTest, FromOneToTheServersVersion) {
  std::string transcript = read_whole_update_transcript();
  // The transcript must start at the first version header. This also catches a missing transcript
  // file before the comparison below.
  ASSERT_EQ(0u, transcript.find("--------------------\nApplying update 1.01\n")) << transcript;
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string(kBanner) + transcript, run.out);
  EXPECT_EQ(kWholeUpdateWarnings, run.err);
  expect_installed();
  // Connections are kept for the whole run: a handful for dozens of requests.
  size_t requests = list_protocols(server).size();
  EXPECT_GT(requests, 40u);
  // The one-at-a-time build may use a single connection; the others may use up to four.
  EXPECT_LE(count_connections(server), GetParam().name == "NativeOneAtATime" ? 1 : 4);
}

TEST_P(WholeUpdateTest, FailureMidwayAndASecondRun) {
  // The extra server configuration answers 503 for 1.02's executable only. 1.01 completes and is
  // recorded, and 1.02 stops.
  serve("Redirect 503 /game_data/1.02/Korvanth.exe\n");
  program_run first = run_updater();
  EXPECT_EQ(1, first.status);
  EXPECT_EQ("1.01", read_file(dir + kRecord));
  EXPECT_EQ(std::string::npos, first.out.find("NOW UP TO DATE"));
  EXPECT_NE(std::string::npos, first.err.find("1.02/Korvanth.exe")) << first.err;
  EXPECT_NE(std::string::npos, first.err.find("503")) << first.err;
  EXPECT_NE(std::string::npos, first.err.find("Run the updater again")) << first.err;
  // 1.02 left nothing half installed: its executable is absent.
  EXPECT_FALSE(path_exists(dir + "/install/Program/Korvanth.exe"));

  // Served again without the 503 rule: the upload problem is gone.
  serve();
  program_run second = run_updater();
  EXPECT_EQ(0, second.status) << second.err;
  // The second run starts at 1.02, so it used the record the first run left.
  EXPECT_EQ(0u, second.out.find(std::string(kBanner) +
                                "--------------------\nApplying update 1.02\n"));
  expect_installed();
}

// Every WholeUpdateTest case runs once per listed build.
INSTANTIATE_TEST_SUITE_P(Builds, WholeUpdateTest,
                         testing::Values(kNativeBuild, kOneAtATimeBuild, kWindowsBuild), name_build);

}  // namespace
