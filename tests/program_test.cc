// The built updater, run as a player runs it: from its folder inside an
// installation, against a real web server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "layout.h"
#include "snapshot.h"
#include "text.h"
#include "version_index.h"
#include "update_run.h"
#include "verify_run.h"
#include "content_hash.h"
#include "publish_version.h"
#include "apache_server.h"
#include "program_harness.h"
#include "temp_dir.h"

namespace {

// What the player sees of the whole update, after the banner.
const char kWholeUpdateTranscript[] =
    "--------------------\n"
    "Applying update 1.01\n"
    "--------------------\n"
    "\n"
    "\n"
    "Looking for new songs!\n"
    "\n"
    "Downloading new songs, please wait...\n"
    "\n"
    "0%\n"
    "50.00% downloaded\n"
    "100.00% downloaded\n"
    "\n"
    "New songs added:\n"
    "\n"
    "Song A\n"
    "Beat\n"
    "\n"
    "Looking for new nonstops!\n"
    "\n"
    "Downloading new nonstops, please wait...\n"
    "\n"
    "0%\n"
    "100.00% downloaded\n"
    "\n"
    "New nonstops added:\n"
    "\n"
    "Marathon\n"
    "\n"
    "Looking for new onis!\n"
    "\n"
    "No new onis in this update.\n"
    "\n"
    "\n"
    "Looking for new CDTitles!\n"
    "\n"
    "Downloading new CDTitles, please wait...\n"
    "\n"
    "0%\n"
    "100.00% downloaded\n"
    "\n"
    "New CDTitles added:\n"
    "\n"
    "Label\n"
    "\n"
    "Looking for new metrics!\n"
    "\n"
    "Downloading new metrics, please wait...\n"
    "\n"
    "0%\n"
    "100.00% downloaded\n"
    "\n"
    "New metrics added!\n"
    "\n"
    "\n"
    "Looking for new executable!\n"
    "\n"
    "No new executable in this update.\n"
    "\n"
    "\n"
    "Looking for other files!\n"
    "\n"
    "No new files in this update.\n"
    "\n"
    "--------------------\n"
    "Applying update 1.02\n"
    "--------------------\n"
    "\n"
    "\n"
    "Looking for new songs!\n"
    "\n"
    "No new songs in this update.\n"
    "\n"
    "\n"
    "Looking for new nonstops!\n"
    "\n"
    "No new nonstops in this update.\n"
    "\n"
    "\n"
    "Looking for new onis!\n"
    "\n"
    "Downloading new onis, please wait...\n"
    "\n"
    "0%\n"
    "50.00% downloaded\n"
    "100.00% downloaded\n"
    "\n"
    "New onis added:\n"
    "\n"
    "Trial\n"
    "\n"
    "Not found on the server:\n"
    "\n"
    "Ghost\n"
    "\n"
    "Looking for new CDTitles!\n"
    "\n"
    "No new CDTitles in this update.\n"
    "\n"
    "\n"
    "Looking for new metrics!\n"
    "\n"
    "No new metrics in this update.\n"
    "\n"
    "\n"
    "Looking for new executable!\n"
    "\n"
    "Downloading new executable, please wait...\n"
    "\n"
    "0%\n"
    "100.00% downloaded\n"
    "\n"
    "New executable installed!\n"
    "\n"
    "\n"
    "Looking for other files!\n"
    "\n"
    "Downloading new files, please wait...\n"
    "\n"
    "0%\n"
    "50.00% downloaded\n"
    "100.00% downloaded\n"
    "\n"
    "New files added!\n"
    "\n"
    "--------------------\n"
    "Applying update 1.03\n"
    "--------------------\n"
    "\n"
    "\n"
    "Looking for new songs!\n"
    "\n"
    "Downloading new songs, please wait...\n"
    "\n"
    "0%\n"
    "100.00% downloaded\n"
    "\n"
    "New songs added:\n"
    "\n"
    "Song A\n"
    "\n"
    "Looking for new nonstops!\n"
    "\n"
    "No new nonstops in this update.\n"
    "\n"
    "\n"
    "Looking for new onis!\n"
    "\n"
    "No new onis in this update.\n"
    "\n"
    "\n"
    "Looking for new CDTitles!\n"
    "\n"
    "No new CDTitles in this update.\n"
    "\n"
    "\n"
    "Looking for new metrics!\n"
    "\n"
    "Downloading new metrics, please wait...\n"
    "\n"
    "0%\n"
    "100.00% downloaded\n"
    "\n"
    "Looking for new executable!\n"
    "\n"
    "No new executable in this update.\n"
    "\n"
    "\n"
    "Looking for other files!\n"
    "\n"
    "Downloading new files, please wait...\n"
    "\n"
    "0%\n"
    "100.00% downloaded\n"
    "\n"
    "New files added!\n"
    "\n"
    "YOUR GAME IS NOW UP TO DATE!!!\n"
    "\n"
    "\n";

// The warnings of the whole update, on the error stream.
const char kWholeUpdateWarnings[] =
    "warning: update 1.03 announces metrics.ini but the server does not have it; it was not installed.\n"
    "warning: skipped \"evil\": the path leads outside the installation\n";

// When the record already holds the server's version the run applies nothing: it exits 0, prints
// the banner and the six-mark "UP TO DATE" line (a run that applied versions ends with "NOW UP TO
// DATE!!!" instead), writes nothing to the error stream and leaves the record as it was.
TEST_P(ProgramTest, UpToDate) {
  write_file(dir + kRecord, "1.25");
  publish("actual_version.txt", "1.25");
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n\n\n", run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ("1.25", read_file(dir + kRecord));
}

TEST_P(ProgramTest, PendingVersionsWithNothingInThem) {
  // The server's version carries a trailing newline, and no version folder exists on the server;
  // the run must still read 1.02 and go through 1.01 and 1.02.
  publish("actual_version.txt", "1.02\n");
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status) << run.err;
  // Each of the seven sections as a run prints it when a version's folder has no manifest for that
  // category, in the order every version is walked.
  std::string nothing_new =
      "\nLooking for new songs!\n\nNo new songs in this update.\n\n"
      "\nLooking for new nonstops!\n\nNo new nonstops in this update.\n\n"
      "\nLooking for new onis!\n\nNo new onis in this update.\n\n"
      "\nLooking for new CDTitles!\n\nNo new CDTitles in this update.\n\n"
      "\nLooking for new metrics!\n\nNo new metrics in this update.\n\n"
      "\nLooking for new executable!\n\nNo new executable in this update.\n\n"
      "\nLooking for other files!\n\nNo new files in this update.\n\n";
  // Both pending versions are applied in ascending order, each with all seven sections empty, and
  // the run still ends with the "NOW UP TO DATE" line.
  EXPECT_EQ(std::string(kBanner) +
                "--------------------\nApplying update 1.01\n--------------------\n\n" +
                nothing_new +
                "--------------------\nApplying update 1.02\n--------------------\n\n" +
                nothing_new + "YOUR GAME IS NOW UP TO DATE!!!\n\n\n",
            run.out);
  // The record takes the version without the server's trailing newline.
  EXPECT_EQ("1.02", read_file(dir + kRecord));
}

TEST_P(ProgramTest, MissingRecord) {
  // Removing the whole Data folder leaves the run without a record. It exits 1, prints nothing
  // after the banner but the blank lines, names the record in its error, and does not create the
  // folder again.
  remove_tree(dir + "/install/Data");
  publish("actual_version.txt", "1.02");
  serve();
  program_run run = run_updater();
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(std::string(kBanner) + "\n\n", run.out);
  EXPECT_NE(std::string::npos, run.err.find("data_version.bin")) << run.err;
  EXPECT_FALSE(path_exists(dir + "/install/Data"));
}

// serve() is never called, so make_updater_command points the updater at a port from
// find_free_port where nothing listens; the first request, for the version file, fails.
TEST_P(ProgramTest, ServerDown) {
  // Nothing listens on the port.
  program_run run = run_updater();
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(std::string(kBanner) + "\n\n", run.out);
  EXPECT_NE(std::string::npos, run.err.find("actual_version.txt")) << run.err;
  EXPECT_EQ("1.00", read_file(dir + kRecord));
}

TEST_P(ProgramTest, WrongVersionFileOnTheServer) {
  // The server runs but lacks the version file SetUp published; the run must fail and name that
  // file, leaving the record at 1.00.
  remove_tree(dir + "/www/game_data/actual_version.txt");
  serve();
  program_run run = run_updater();
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("actual_version.txt")) << run.err;
  EXPECT_EQ("1.00", read_file(dir + kRecord));
}

// Names as the server has them: text in UTF-8, text in the ANSI code page of
// trees published on Windows, names Windows cannot store, and paths beyond
// Windows' classic 260-character limit.
TEST_P(ProgramTest, NamesTheWindowsWay) {
  const std::string utf8 = "Caf\xC3\xA9";
  const std::string ansi = "D\xE9j\xE0";  // "Déjà" in Windows-1252
  // With the 120-character song below it, the installed path is "Songs/" + 200 + "/" + 120 + "/" +
  // 120 + ".mp3" = 452 characters below the installation, well beyond 260.
  const std::string long_pack(200, 'p');
  const std::string long_song(120, 's');
  publish("actual_version.txt", "1.01");
  // The songs manifest alternates a song's name and its pack's name, one per line; the last pair
  // puts the long song in the long pack.
  publish("1.01/1.01_songs.txt", utf8 + "\nPack\n" + ansi + "\nPack\nBad:Name\nPack\nCON\nPack\n" +
                                     long_song + "\n" + long_pack + "\n");
  // Each song's file holds its own name, so reading it back shows which name landed where; on the
  // server songs sit directly below Songs/, without their pack.
  for (std::string song : {utf8, ansi, std::string("Bad:Name"), std::string("CON"), long_song})
    publish("1.01/Songs/" + song + "/" + song + ".mp3", song);
  serve();

  program_run run = run_updater();
  // The two rejected names are only warnings: the run still exits 0 and records 1.01.
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("1.01", read_file(dir + kRecord));
  // The error stream holds exactly these two warnings, in manifest order; the long path and both
  // encodings draw none.
  EXPECT_EQ(
      "warning: skipped \"Bad:Name\": the name holds a colon\n"
      "warning: skipped \"CON\": \"CON\": Windows reserves the name CON for a device\n",
      run.err);
  // Windows reads a name that is not UTF-8 in its ANSI code page; wine stores
  // the result as UTF-8 on the Linux side.
  const std::string ansi_on_disk = GetParam().windows ? "D\xC3\xA9j\xC3\xA0" : ansi;
  EXPECT_EQ(utf8, read_file(dir + "/install/Songs/Pack/" + utf8 + "/" + utf8 + ".mp3"));
  EXPECT_EQ(ansi, read_file(dir + "/install/Songs/Pack/" + ansi_on_disk + "/" + ansi_on_disk + ".mp3"));
  EXPECT_EQ(long_song, read_file(dir + "/install/Songs/" + long_pack + "/" + long_song + "/" +
                                 long_song + ".mp3"));
  // The list of added songs keeps manifest order and shows each name as it was stored on disk, so
  // the Windows build shows the converted ANSI name.
  EXPECT_NE(std::string::npos, run.out.find("\n" + utf8 + "\n" + ansi_on_disk + "\n" + long_song + "\n"))
      << run.out;
  // A skipped name never appears among the added songs.
  EXPECT_EQ(std::string::npos, run.out.find("Bad:Name"));
}

// Over https the server offers HTTP/2 through ALPN: every file comes on one
// multiplexed connection. A server whose certificate the updater cannot
// verify gets no request, and the player is told why.
TEST_P(ProgramTest, HttpsFetchesOverOneHttp2Connection) {
  publish("actual_version.txt", "1.01");
  std::string songs;
  // 24 songs, so that the run makes many requests that could each have opened a connection.
  for (int i = 0; i < 24; ++i) {
    std::string song = "Song " + std::to_string(i);
    songs += song + "\nPack\n";
    publish("1.01/Songs/" + song + "/" + song + ".mp3", "tune " + std::to_string(i));
  }
  publish("1.01/1.01_songs.txt", songs);
  serve_tls();

  // An authority of its own, which did not sign the server's certificate.
  std::string other_authority = dir + "/other-authority";
  // make_certificate_authority answers "" on success, otherwise why it failed.
  ASSERT_EQ("", make_certificate_authority(other_authority));
  // Wine's drive Z: is the Linux root.
  std::string drive = GetParam().windows ? "Z:" : "";
  // KORVANTH_TEST_CA_FILE goes through shell_setup into the updater's environment and names the
  // only authority it is to trust; under wine the path needs the Z: drive.
  program_run untrusted =
      run_updater("KORVANTH_TEST_CA_FILE=" + quote(drive + other_authority + "/ca.crt"));
  EXPECT_EQ(1, untrusted.status);
  EXPECT_NE(std::string::npos, untrusted.err.find("certificate could not be verified"))
      << untrusted.err;
  EXPECT_EQ("1.00", read_file(dir + kRecord));
  // No protocol in the server's log means no request got through: the run gave up during the TLS
  // handshake.
  EXPECT_TRUE(list_protocols(server).empty());

  // The same run with the authority that signed the server's certificate must succeed.
  program_run run = run_updater("KORVANTH_TEST_CA_FILE=" + quote(drive + server.ca_file));
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("1.01", read_file(dir + kRecord));
  for (int i = 0; i < 24; ++i) {
    std::string song = "Song " + std::to_string(i);
    EXPECT_EQ("tune " + std::to_string(i), read_file(dir + "/install/Songs/Pack/" + song + "/" + song + ".mp3"))
        << song;
  }
  std::vector<std::string> protocols = list_protocols(server);
  // The version file, the manifest and 24 songs make 26 requests; at least 25 must be logged.
  EXPECT_GE(protocols.size(), 25u);
  for (const std::string& protocol : protocols) EXPECT_EQ("HTTP/2.0", protocol);
  // All of them came over a single connection.
  EXPECT_EQ(1, count_connections(server));
}

// Starts a holder of `path` (shared with nobody, as a running game holds its
// executable) for `seconds` under wine, and waits until it holds it.
void hold_file(const std::string& dir, std::string path, int seconds) {
  // hold-file.exe is a Windows program, so it starts under the shared wine prefix like the
  // updater.
  std::string holder = wine_command(std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/hold-file.exe");
  std::string held = dir + "/held";
  // The holder runs in the background, its output going to "held" and its pid to holder.pid, so
  // the caller can end it once its run is over.
  std::string start_holder = holder + " " + quote("Z:" + path) + " " + std::to_string(seconds) + " >" +
                             quote(held) + " 2>&1 </dev/null & echo $! >" + quote(dir + "/holder.pid");
  ASSERT_EQ(0, std::system(start_holder.c_str()));
  // Polls every 50 ms, for up to 200 × 50 ms = 10 s, until the holder's output starts with
  // "holding".
  for (int wait = 0; wait < 200 && read_file(held).find("holding") != 0; ++wait) usleep(50 * 1000);
  ASSERT_EQ(0u, read_file(held).find("holding")) << read_file(held);
}

// The game holds its executable open while it runs; replacing it fails until
// the player closes the game.
TEST_P(ProgramTest, ExecutableInUse) {
  // The native build skips: on Linux replacing a file that another process has open succeeds, so
  // nothing here would fail.
  if (!GetParam().windows) GTEST_SKIP() << "only Windows refuses to replace a file in use";
  write_file(dir + "/install/Program/Korvanth.exe", "the running game");
  publish("actual_version.txt", "1.01");
  // A manifest of "1" announces a new executable in the version, served as 1.01/Korvanth.exe.
  publish("1.01/1.01_ejecutable.txt", "1");
  publish("1.01/Korvanth.exe", "the new game");
  serve();

  // Held for 60 seconds, far longer than the 2-second hold the next test shows being waited out,
  // so the run must give up.
  hold_file(dir, dir + "/install/Program/Korvanth.exe", 60);

  program_run run = run_updater();
  // The holder is killed whatever the run did, so it does not outlive the test.
  std::system(("kill $(cat " + quote(dir + "/holder.pid") + ")").c_str());
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("close the game, then run the updater again"))
      << run.err;
  EXPECT_EQ(std::string::npos, run.out.find("NOW UP TO DATE"));
  EXPECT_EQ("1.00", read_file(dir + kRecord));
  EXPECT_EQ("the running game", read_file(dir + "/install/Program/Korvanth.exe"));
  // Only the old executable remains in Program: the failed replacement left nothing beside it.
  EXPECT_EQ("Korvanth.exe\n", list_files(dir + "/install/Program"));
}

// A scanner or the indexing service often holds a new file for a moment:
// the replacement waits for it instead of stopping the run.
TEST_P(ProgramTest, AFileHeldForAMomentIsWaitedFor) {
  if (!GetParam().windows) GTEST_SKIP() << "only Windows refuses to replace a file in use";
  write_file(dir + "/install/Program/Korvanth.exe", "the old game");
  publish("actual_version.txt", "1.01");
  publish("1.01/1.01_ejecutable.txt", "1");
  publish("1.01/Korvanth.exe", "the new game");
  serve();
  // Held only 2 seconds, less than the run's wait, so the replacement goes through once the holder
  // lets go.
  hold_file(dir, dir + "/install/Program/Korvanth.exe", 2);
  program_run run = run_updater();
  // The holder has usually ended by now, so kill's complaint about a missing process is silenced.
  std::system(("kill $(cat " + quote(dir + "/holder.pid") + ") 2>/dev/null").c_str());
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("YOUR GAME IS NOW UP TO DATE!!!")) << run.out;
  EXPECT_EQ("the new game", read_file(dir + "/install/Program/Korvanth.exe"));
  EXPECT_EQ("1.01", read_file(dir + kRecord));
}

// An operator ships a new updater like any other file, to the path of the
// updater's own file however it is spelled: the run ends as any other, and
// the next start runs the new program, which removes what the swap left.
TEST_P(ProgramTest, ANewUpdaterReachesThePlayer) {
  // A destination in the others manifest is a Windows path relative to the updater's own folder,
  // so "..\\Updater\\" names the updater's file itself.
  std::vector<std::string> spellings = {"..\\Updater\\korvanth-updater.exe"};
  // Windows' names ignore case, and "." segments name the folder they stand in.
  if (GetParam().windows) spellings.push_back("..\\updater\\.\\KORVANTH-UPDATER.EXE");
  const std::string program = dir + "/install/Updater/korvanth-updater.exe";
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    // Each spelling starts from the old program and the record at 1.00, since the previous
    // spelling's runs replaced the one and advanced the other.
    std::string old_bytes = read_file(GetParam().program);
    // The new program is the old one with text appended, so it still runs and differs in its bytes
    // from the old one.
    std::string new_bytes = old_bytes + "\nanother build of the updater\n";
    write_file(program, old_bytes);
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    write_file(dir + kRecord, "1.00");
    publish("actual_version.txt", "1.01");
    // The others manifest alternates a file's name in others_files and its destination: the new
    // updater to its own path, notes.txt to install/Docs.
    publish("1.01/1.01_others.txt", "korvanth-updater.exe\n" + spelling + "\nnotes.txt\n..\\Docs\\notes.txt\n");
    publish("1.01/others_files/korvanth-updater.exe", new_bytes);
    publish("1.01/others_files/notes.txt", "what is new");
    serve();
    start = GetParam().windows ? wine_command(program) : quote(program);

    program_run first = run_updater();
    EXPECT_EQ(0, first.status) << first.err;
    EXPECT_NE(std::string::npos, first.out.find("YOUR GAME IS NOW UP TO DATE!!!")) << first.out;
    // The first run finishes the whole version and notes on the error stream that the updater
    // itself was replaced.
    EXPECT_NE(std::string::npos, first.err.find("The updater itself was updated")) << first.err;
    EXPECT_EQ("1.01", read_file(dir + kRecord));
    EXPECT_EQ("what is new", read_file(dir + "/install/Docs/notes.txt"));
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing both whole binaries.
    EXPECT_TRUE(read_file(program) == new_bytes);

    // The second run starts the new program; at 1.01 it finds nothing to apply, and with an empty
    // error stream.
    program_run second = run_updater();
    EXPECT_EQ(0, second.status) << second.err;
    EXPECT_NE(std::string::npos, second.out.find("YOUR GAME IS UP TO DATE!!!!!!")) << second.out;
    EXPECT_EQ("", second.err);
    // Only the program and readme.txt remain: whatever the swap left in the folder is gone after
    // the new program's first run.
    EXPECT_EQ("korvanth-updater.exe\nreadme.txt\n", list_files(dir + "/install/Updater"));
  }
}

// A run killed in the middle of a download leaves its temporary behind; the
// next run removes it and finishes the update.
TEST_P(ProgramTest, AKilledRunIsCleanedUpByTheNext) {
  // 4 × 1024 copies of 256 bytes make 1,048,576 bytes; at the 64 KiB/s below the download takes
  // about 16 seconds.
  const std::string big = binary_bytes(4 * 1024);  // 1 MiB
  publish("actual_version.txt", "1.01");
  publish("1.01/1.01_songs.txt", "Big\nPack\n");
  publish("1.01/Songs/Big/Big.mp3", big);
  // Only this file is rate-limited, so the run reaches it quickly and then stays in the middle of
  // it.
  serve("<Location /game_data/1.01/Songs/Big/Big.mp3>\n"
        "  SetOutputFilter RATE_LIMIT\n"
        "  SetEnv rate-limit 64\n"
        "</Location>\n");
  const std::string song_folder = dir + "/install/Songs/Pack/Big";
  ASSERT_TRUE(start_updater_in_background());
  bool downloading = false;
  // Polls every 50 ms for up to 20 s until the song's folder listing starts with the download's
  // temporary, ".Big.mp3.part-" and a suffix.
  for (int wait = 0; wait < 400 && !downloading; ++wait) {
    usleep(50 * 1000);
    downloading = path_exists(song_folder) && list_files(song_folder).find(".Big.mp3.part-") == 0;
  }
  kill_updater();
  ASSERT_TRUE(downloading) << "the download never started";
  // After a short wait the temporary must still be there: nothing but the next run removes it, and
  // the killed run recorded nothing.
  usleep(500 * 1000);
  ASSERT_EQ(0u, list_files(song_folder).find(".Big.mp3.part-"));
  EXPECT_EQ("1.00", read_file(dir + kRecord));

  // Serving again without the rate limit, so the rerun finishes quickly.
  serve();
  program_run rerun = run_updater();
  EXPECT_EQ(0, rerun.status) << rerun.err;
  EXPECT_EQ("", rerun.err);
  // Only the finished song remains: the rerun removed the killed run's temporary.
  EXPECT_EQ("Big.mp3\n", list_files(song_folder));
  EXPECT_EQ(big, read_file(song_folder + "/Big.mp3"));
  EXPECT_EQ("1.01", read_file(dir + kRecord));
}

// A disk that fills up is named as such, with the size the file needed.
TEST_P(ProgramTest, AFullDiskIsNamed) {
  // 1024 copies of 256 bytes make 262144 bytes, the size the error must report.
  const std::string big = binary_bytes(1024);  // 256 KiB
  publish("actual_version.txt", "1.01");
  publish("1.01/1.01_cdtitles.txt", "Big\n");
  publish("1.01/CDTitles/Big.png", big);
  serve();
  std::string shell_setup;
  std::string reason = "the disk is full";
  // A 64 KiB tmpfs cannot hold the 256 KiB file; mounting needs privileges the machine may not
  // grant.
  if (!mount_small_disk(dir + "/install/CDTitles", 64)) {
    if (GetParam().windows) GTEST_SKIP() << "this machine does not allow mounting a small disk";
    // Where no small disk can be mounted, a limit on file sizes stands in.
    shell_setup = "trap '' XFSZ; ulimit -f 128;";
    reason = "the file is larger than the system allows here";
  }

  program_run run = run_updater(shell_setup);
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("CDTitles/Big.png: " + reason)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("(the file needs 262144 bytes)")) << run.err;
  // The partly written file is removed, leaving CDTitles empty, and the record stays at 1.00.
  EXPECT_EQ("", list_files(dir + "/install/CDTitles"));
  EXPECT_EQ("1.00", read_file(dir + kRecord));
}

// Three versions with every category; some files missing on the server, some
// entries hostile.
struct WholeUpdateTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    // The server is at 1.03, so a run from 1.00 applies 1.01, 1.02 and 1.03 in turn.
    publish("actual_version.txt", "1.03");
    publish("1.01/1.01_songs.txt", "Song A\nPack 1\nBeat\nPack 2\n");
    publish("1.01/Songs/Song A/Song A.mp3", binary_bytes(64));
    // Song A brings, besides its mp3, four more files the run fetches for a song; Beat brings only
    // two.
    for (std::string kind : {".png", "-bg.png", ".kv", ".ogg"})
      publish("1.01/Songs/Song A/Song A" + kind, "Song A" + kind);
    publish("1.01/Songs/Beat/Beat.mp3", "Beat.mp3");
    publish("1.01/Songs/Beat/Beat.kv", "Beat.kv");
    publish("1.01/1.01_nonstops.txt", "Marathon\n");
    publish("1.01/Courses/nonstop/Marathon.crs", "Marathon.crs");
    publish("1.01/Courses/nonstop/Marathon.png", "Marathon.png");
    publish("1.01/1.01_cdtitles.txt", "Label\n");
    publish("1.01/CDTitles/Label.png", binary_bytes(2));
    // A metrics manifest of "1" installs metrics.ini over Themes/Velmoor/metrics.ini, replacing
    // the "old metrics" written below.
    publish("1.01/1.01_metrics.txt", "1");
    publish("1.01/metrics.ini", "[Theme]\nversion=1\n");

    // CRLF line endings; Ghost is announced but not published, so it is reported as not found on
    // the server and the run goes on.
    publish("1.02/1.02_onis.txt", "Trial\r\nGhost\r\n");
    publish("1.02/Courses/oni/Trial.crs", "Trial.crs");
    publish("1.02/1.02_ejecutable.txt", "1");
    publish("1.02/Korvanth.exe", binary_bytes(16));
    // Destinations above the updater's folder: "..\\Data\\" lands in install/Data, and
    // "..\\Extras\\Deep\\" makes folders that do not exist yet.
    publish("1.02/1.02_others.txt",
            "notes.txt\n..\\Data\\notes.txt\nnew file.txt\n..\\Extras\\Deep\\new file.txt\n");
    publish("1.02/others_files/notes.txt", "notes");
    publish("1.02/others_files/new file.txt", "deep");

    publish("1.03/1.03_songs.txt", "Song A\nPack 1\n");
    publish("1.03/Songs/Song A/Song A.mp3", "a newer mix");
    // 1.03 announces an executable with a trailing newline but has no Korvanth.exe in its folder;
    // the transcript shows no new executable for 1.03 and 1.02's stays installed.
    publish("1.03/1.03_ejecutable.txt", "1\n");
    // Metrics are announced with no metrics.ini in 1.03's folder: the first warning, and 1.01's
    // file stays.
    publish("1.03/1.03_metrics.txt", "1");
    // From the updater's folder "..\\..\\" leads above the installation, to the fixture's folder,
    // so the entry is skipped with the second warning.
    publish("1.03/1.03_others.txt", "evil\n..\\..\\evil.txt\n");
    publish("1.03/others_files/evil", "must not be written");
    write_file(dir + "/install/Themes/Velmoor/metrics.ini", "old metrics");
  }

  void expect_installed() {
    // The whole installation, sorted: no Ghost, nothing from the evil entry, and Song A.mp3 as
    // 1.03 left it.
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
    EXPECT_EQ("a newer mix", read_file(dir + "/install/Songs/Pack 1/Song A/Song A.mp3"));
    EXPECT_EQ("Song A-bg.png", read_file(dir + "/install/Songs/Pack 1/Song A/Song A-bg.png"));
    EXPECT_EQ(binary_bytes(2), read_file(dir + "/install/CDTitles/Label.png"));
    EXPECT_EQ(binary_bytes(16), read_file(dir + "/install/Program/Korvanth.exe"));
    EXPECT_EQ("[Theme]\nversion=1\n", read_file(dir + "/install/Themes/Velmoor/metrics.ini"));
    EXPECT_EQ("deep", read_file(dir + "/install/Extras/Deep/new file.txt"));
    EXPECT_FALSE(path_exists(dir + "/evil.txt"));
    EXPECT_EQ("1.03", read_file(dir + kRecord));
  }
};

TEST_P(WholeUpdateTest, FromOneToTheServersVersion) {
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string(kBanner) + kWholeUpdateTranscript, run.out);
  EXPECT_EQ(kWholeUpdateWarnings, run.err);
  expect_installed();
  // Connections are kept for the whole run: a handful for dozens of requests.
  size_t requests = list_protocols(server).size();
  // The run makes more than 40 requests over at most 4 connections, and the one-at-a-time build
  // over a single one.
  EXPECT_GT(requests, 40u);
  EXPECT_LE(count_connections(server), GetParam().name == "NativeOneAtATime" ? 1 : 4);
}

TEST_P(WholeUpdateTest, FailureMidwayAndASecondRun) {
  // Redirect 503 makes the server answer 503 for 1.02's executable, so the run stops inside 1.02.
  serve("Redirect 503 /game_data/1.02/Korvanth.exe\n");
  program_run first = run_updater();
  EXPECT_EQ(1, first.status);
  // 1.01 was completed and recorded before 1.02 failed.
  EXPECT_EQ("1.01", read_file(dir + kRecord));
  EXPECT_EQ(std::string::npos, first.out.find("NOW UP TO DATE"));
  EXPECT_NE(std::string::npos, first.err.find("1.02/Korvanth.exe")) << first.err;
  EXPECT_NE(std::string::npos, first.err.find("503")) << first.err;
  EXPECT_NE(std::string::npos, first.err.find("Run the updater again")) << first.err;
  // The failed version's executable is not installed.
  EXPECT_FALSE(path_exists(dir + "/install/Program/Korvanth.exe"));

  serve();
  program_run second = run_updater();
  EXPECT_EQ(0, second.status) << second.err;
  // The second run starts at 1.02: its header follows the banner directly, so 1.01 is not applied
  // again.
  EXPECT_EQ(0u, second.out.find(std::string(kBanner) +
                                "--------------------\nApplying update 1.02\n"));
  expect_installed();
}

// A version 1.01 with an index signed by the operator's key, for an updater
// that is built with that key.
struct SignedUpdateTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    // When the base SetUp skipped or failed the folder may not exist, so nothing is published.
    if (HasFatalFailure() || IsSkipped()) return;
    publish_version();
  }

  // The version as the operator publishes it, before it is indexed.
  void publish_version() {
    publish("actual_version.txt", "1.01");
    publish("1.01/1.01_songs.txt", "Song A\nPack\n");
    publish("1.01/Songs/Song A/Song A.mp3", binary_bytes(8));
    publish("1.01/Songs/Song A/Song A.kv", "chart");
    publish("1.01/1.01_cdtitles.txt", "Label\n");
    publish("1.01/CDTitles/Label.png", binary_bytes(1));
  }

  std::string version_folder(std::string folder) { return dir + "/www/game_data/" + folder; }

  // Writes the index of the version folder `folder` for version `hundredths`.
  void write_index(std::string folder, long long hundredths) {
    std::vector<index_entry> entries;
    std::string root = version_folder(folder);
    std::string listing = list_files(root);
    // list_files gives one path per line below the version folder; each becomes an entry of its
    // SHA-256, its size and its path.
    for (size_t start = 0; start < listing.size();) {
      size_t end = listing.find('\n', start);
      std::string path = listing.substr(start, end - start);
      start = end + 1;
      // Skips the index and its signature, whose paths both contain "_index.txt": they cannot list
      // themselves.
      if (path.find("_index.txt") != std::string::npos) continue;
      std::string content = read_file(root + "/" + path);
      entries.push_back({compute_sha256(content).value, static_cast<long long>(content.size()), path});
    }
    // The index is named after the folder, e.g. 1.01_index.txt, and names its version in
    // hundredths: 101 for 1.01.
    write_file(root + "/" + folder + "_index.txt", format_version_index(hundredths, entries));
  }

  // Signs the index of `folder` with tests/keys/NAME.key; `legacy`: the older
  // form that signs the index itself rather than its hash.
  void sign_index(std::string folder, std::string name = "operator", bool legacy = false) {
    std::string index = version_folder(folder) + "/" + folder + "_index.txt";
    // minisign -S writes the signature beside the index as 1.01_index.txt.minisig; -l makes the
    // legacy form.
    std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
                          quote(std::string(KORVANTH_TEST_KEYS) + "/" + name + ".key") + " -m " +
                          quote(index) + " >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
  }

  // Only the record and the updater's files: nothing of 1.01 was installed, and the record still
  // reads 1.00.
  void expect_nothing_of_the_version() {
    EXPECT_EQ("Data/data_version.bin\nUpdater/korvanth-updater.exe\nUpdater/readme.txt\n",
              list_files(dir + "/install"));
    EXPECT_EQ("1.00", read_file(dir + kRecord));
  }

  void expect_installed() {
    EXPECT_EQ(binary_bytes(8), read_file(dir + "/install/Songs/Pack/Song A/Song A.mp3"));
    EXPECT_EQ(binary_bytes(1), read_file(dir + "/install/CDTitles/Label.png"));
    EXPECT_EQ("1.01", read_file(dir + kRecord));
  }
};

TEST_P(SignedUpdateTest, InstallsOnlyWhatTheOperatorsKeyVouchesFor) {
  struct tamper {
    std::string name;
    std::function<void(SignedUpdateTest*)> apply;
    std::string says;  // a part of the error
  };
  // Each row tampers with a freshly signed tree in one way and gives a part of the error the run
  // must report.
  const std::vector<tamper> tampers = {
      {"a manifest changed after signing",
       [](SignedUpdateTest* t) { t->publish("1.01/1.01_songs.txt", "Song B\nPack\n"); },
       "does not match the version's index"},
      {"the index changed after signing",
       [](SignedUpdateTest* t) {
         // Appends an entry of 64 zeros, size 5 and extra.txt, so the signed bytes no longer match
         // the signature.
         std::string index = t->version_folder("1.01") + "/1.01_index.txt";
         write_file(index, read_file(index) + std::string(64, '0') + " 5 extra.txt\n");
       },
       "the signature does not match"},
      {"another version's signed index in its place",
       [](SignedUpdateTest* t) {
         // A validly signed index for another version: the signature holds, but the version it
         // names does not match the folder.
         write_file(t->version_folder("1.01") + "/1.01_index.txt", "version 1.02\n");
         t->sign_index("1.01");
       },
       "is the index of update 1.02"},
      {"signed by another key",
       [](SignedUpdateTest* t) { t->sign_index("1.01", "stranger"); },
       "signed by another key"},
      {"no signature",
       [](SignedUpdateTest* t) { remove_tree(t->version_folder("1.01") + "/1.01_index.txt.minisig"); },
       "is not signed"},
      {"an unsigned tree",
       [](SignedUpdateTest* t) {
         remove_tree(t->version_folder("1.01") + "/1.01_index.txt.minisig");
         remove_tree(t->version_folder("1.01") + "/1.01_index.txt");
       },
       "has no index"},
  };
  serve();
  for (const tamper& row : tampers) {
    SCOPED_TRACE(row.name);
    // Each row starts from a clean published, indexed and signed tree, since the previous row
    // tampered with it.
    publish_version();
    write_index("1.01", 101);
    sign_index("1.01");
    row.apply(this);
    program_run run = run_updater();
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find("update 1.01 could not be completed")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(row.says)) << run.err;
    EXPECT_EQ(std::string::npos, run.out.find("NOW UP TO DATE"));
    // Every tamper stops the run before anything of the version is written.
    expect_nothing_of_the_version();
  }
  // The same tree as the operator signed it, then in the older signature form.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "signature");
    publish_version();
    write_index("1.01", 101);
    sign_index("1.01", "operator", legacy);
    // The first signature form installs 1.01, so the record is reset for the second.
    write_file(dir + kRecord, "1.00");
    program_run run = run_updater();
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    expect_installed();
  }
}

TEST_P(SignedUpdateTest, AFileChangedAfterSigningIsNotInstalled) {
  write_index("1.01", 101);
  sign_index("1.01");
  // Changed after the index was written and signed, so its hash no longer matches the index.
  publish("1.01/CDTitles/Label.png", "not what was signed");
  serve();
  program_run run = run_updater();
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("CDTitles/Label.png")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("does not match the version's index")) << run.err;
  // The mismatching file is not put in place, and the version is not recorded.
  EXPECT_FALSE(path_exists(dir + "/install/CDTitles/Label.png"));
  EXPECT_EQ("1.00", read_file(dir + kRecord));
}

// With an index, a rerun fetches only what is missing or damaged, and files
// the index does not list are never asked for.
TEST_P(SignedUpdateTest, ARerunFetchesOnlyWhatIsMissing) {
  publish("1.01/1.01_ejecutable.txt", "1");
  publish("1.01/Korvanth.exe", "the new game");
  write_index("1.01", 101);
  sign_index("1.01");
  // The executable answers 503, so the first run fails after the files before it.
  serve("Redirect 503 /game_data/1.01/Korvanth.exe\n");
  program_run first = run_updater();
  ASSERT_EQ(1, first.status);
  // The first run left the chart in place before failing; it is then damaged so that the rerun
  // must notice.
  EXPECT_EQ("chart", read_file(dir + "/install/Songs/Pack/Song A/Song A.kv"));
  write_file(dir + "/install/Songs/Pack/Song A/Song A.kv", "damaged");
  // Read now, before serve() restarts the server for the second run.
  std::string first_log = read_file(server.dir + "/access.log");
  // Song A.png is fetched for songs without an index (see WholeUpdateTest); with one, only listed
  // files are asked for.
  EXPECT_EQ(std::string::npos, first_log.find("Song%20A.png")) << "a file the index does not list";

  serve();
  program_run second = run_updater();
  EXPECT_EQ(0, second.status) << second.err;
  expect_installed();
  EXPECT_EQ("chart", read_file(dir + "/install/Songs/Pack/Song A/Song A.kv"));
  std::string log = read_file(server.dir + "/access.log");
  // The mp3 and the label were whole on disk, so they are not fetched again; the damaged chart and
  // the executable are.
  EXPECT_EQ(std::string::npos, log.find("Song%20A.mp3")) << log;
  EXPECT_EQ(std::string::npos, log.find("Label.png")) << log;
  EXPECT_NE(std::string::npos, log.find("Song%20A.kv")) << log;
  EXPECT_NE(std::string::npos, log.find("Korvanth.exe")) << log;
  // Files that were already in place still count as added.
  EXPECT_NE(std::string::npos, second.out.find("New songs added:\n\nSong A\n")) << second.out;
}

// A large file whose download a killed run cut off is resumed by the next
// run: only the rest is asked for, and the whole file must match the index.
TEST_P(SignedUpdateTest, AKilledDownloadResumes) {
  const std::string big = binary_bytes(4 * 1024);  // 1 MiB
  publish("1.01/1.01_songs.txt", "Song A\nPack\nBig\nPack\n");
  publish("1.01/Songs/Big/Big.mp3", big);
  write_index("1.01", 101);
  sign_index("1.01");
  serve("<Location /game_data/1.01/Songs/Big/Big.mp3>\n"
        "  SetOutputFilter RATE_LIMIT\n"
        "  SetEnv rate-limit 64\n"
        "</Location>\n");
  const std::string song_folder = dir + "/install/Songs/Pack/Big";
  // The partial download's name ends with the first 12 hex digits of the whole file's SHA-256,
  // tying it to the content the index lists.
  const std::string partial = song_folder + "/.Big.mp3.resume-" + compute_sha256(big).value.substr(0, 12);
  ASSERT_TRUE(start_updater_in_background());
  size_t held = 0;
  // Polls every 50 ms, for up to 20 s, until the partial holds at least 128 KiB.
  for (int wait = 0; wait < 400 && held < 128 * 1024; ++wait) {
    usleep(50 * 1000);
    held = path_exists(partial) ? read_file(partial).size() : 0;
  }
  kill_updater();
  ASSERT_GE(held, 128u * 1024) << "the download never got far";
  usleep(500 * 1000);
  // The size is read again after the kill, and the partial must be exactly the file's first bytes.
  held = read_file(partial).size();
  ASSERT_EQ(big.substr(0, held), read_file(partial));
  EXPECT_EQ("1.00", read_file(dir + kRecord));

  serve();
  program_run rerun = run_updater();
  EXPECT_EQ(0, rerun.status) << rerun.err;
  EXPECT_EQ("", rerun.err);
  EXPECT_EQ("Big.mp3\n", list_files(song_folder));
  EXPECT_TRUE(read_file(song_folder + "/Big.mp3") == big);
  std::string log = read_file(server.dir + "/access.log");
  // The rerun asks only for the rest: e.g. with 131072 bytes held the log shows 206, 1048576 −
  // 131072 = 917504 bytes sent, and "bytes=131072-".
  EXPECT_NE(std::string::npos,
            log.find("/Songs/Big/Big.mp3 HTTP/1.1\" 206 " + std::to_string(big.size() - held) +
                     " \"bytes=" + std::to_string(held) + "-\"")) << log;
  EXPECT_EQ("1.01", read_file(dir + kRecord));
}

// The Windows half of the platform layer hashes with CNG: it must answer the
// same known digests as the native half does in platform_test.cc.
TEST(WindowsSha256Test, GivesTheKnownAnswersUnderWine) {
  // Skipped when no Windows build was given to the tests.
  if (std::string(KORVANTH_WINDOWS_BUILD_DIR).empty())
    GTEST_SKIP() << "no Windows build was given to the tests";
  std::string command = wine_command(std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/sha256-check.exe");
  ASSERT_FALSE(command.empty()) << "cannot make the wine prefix; see " KORVANTH_WINE_PREFIX ".log";
  std::string dir = make_temp_dir();
  int status = std::system((command + " >" + quote(dir + "/out") + " 2>&1 </dev/null").c_str());
  std::string out = read_file(dir + "/out");
  // The temporary folder goes before the assertions, so a failing one does not leave it behind.
  remove_tree(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(std::string::npos, out.find("known answers match")) << out;
}

// Ten versions published and signed by the operator's tool, each bringing a
// new executable and a CD title of its own, for a player at 1.00.
struct CatchUpTest : ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    std::string key = std::string(KORVANTH_TEST_KEYS) + "/operator.key";
    // Each of versions 1.01 to 1.10 comes from its own staging tree, published and signed by
    // add_version with the operator's key.
    for (int v = 1; v <= 10; ++v) {
      std::string staging = dir + "/staging" + std::to_string(v);
      write_file(staging + "/Program/Korvanth.exe", executable_of(v));
      write_file(staging + "/CDTitles/Label " + std::to_string(v) + ".png", "label " + std::to_string(v));
      publish_result result = add_version(dir + "/www", staging, key);
      ASSERT_TRUE(result.ok) << testing::PrintToString(result.problems);
      remove_tree(staging);
    }
  }

  // The version's number before 16384 bytes, so each version's executable differs from the others.
  static std::string executable_of(int v) { return std::to_string(v) + binary_bytes(64); }

  // The snapshot for 1.10, the server's last version.
  std::string snapshot_file() { return dir + "/www/game_data/" + get_snapshot_path(110); }

  // The installation back at 1.00, as before the first run.
  void uninstall() {
    remove_tree(dir + "/install/Program");
    remove_tree(dir + "/install/CDTitles");
    write_file(dir + kRecord, "1.00");
  }

  void expect_installed() {
    // Sorted as text, "Label 10" comes between "Label 1" and "Label 2".
    std::string expected = "CDTitles/Label 1.png\nCDTitles/Label 10.png\n";
    for (int v = 2; v <= 9; ++v) expected += "CDTitles/Label " + std::to_string(v) + ".png\n";
    EXPECT_EQ(expected +
                  "Data/data_version.bin\nProgram/Korvanth.exe\nUpdater/korvanth-updater.exe\n"
                  "Updater/readme.txt\n",
              list_files(dir + "/install"));
    EXPECT_EQ(executable_of(10), read_file(dir + "/install/Program/Korvanth.exe"));
    EXPECT_EQ("label 7", read_file(dir + "/install/CDTitles/Label 7.png"));
    EXPECT_EQ("1.10", read_file(dir + kRecord));
  }

  // How many times the access log shows a request for `path`.
  size_t count_requests(std::string path) {
    std::string log = read_access_log(server);
    size_t count = 0;
    for (size_t at = log.find(path + " HTTP/"); at != std::string::npos;
         at = log.find(path + " HTTP/", at + 1))
      ++count;
    return count;
  }
};

TEST_P(CatchUpTest, EachFileIsFetchedOnceAndTheConsoleReadsTheSame) {
  // The tree as it was before snapshots: every version's executable arrives.
  std::string snapshot = read_file(snapshot_file());
  remove_tree(snapshot_file());
  serve();
  program_run before = run_updater();
  ASSERT_EQ(0, before.status) << before.err;
  // Without the snapshot every version's executable is fetched: 10 requests.
  EXPECT_EQ(10u, count_requests("/Korvanth.exe"));
  expect_installed();

  // With the snapshot back and the installation reset to 1.00, the same update must print the same
  // console.
  write_file(snapshot_file(), snapshot);
  uninstall();
  serve();
  program_run run = run_updater();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("", run.err);
  EXPECT_EQ(before.out, run.out);
  // Only one executable request, for the last version's folder.
  EXPECT_EQ(1u, count_requests("/Korvanth.exe"));
  EXPECT_EQ(1u, count_requests("/game_data/1.1/Korvanth.exe"));
  // Each text is asked for once, though most are asked for ahead: the
  // snapshot with the first version's index, each later index with the
  // manifests of the version before.
  std::vector<std::string> texts = {get_snapshot_path(110), get_snapshot_signature_path(110)};
  for (long long v = 101; v <= 110; ++v) {
    texts.push_back(get_index_path(v));
    texts.push_back(get_signature_path(v));
  }
  for (const std::string& path : texts) EXPECT_EQ(1u, count_requests("/game_data/" + path)) << path;
  // The next version's index arrives before this version's files are asked for.
  std::string log = read_access_log(server);
  // E.g. for v = 1 the request for 1.02's index must come before the one for Label 1.png.
  for (int v = 1; v < 10; ++v) {
    size_t next_index = log.find("/game_data/" + get_index_path(101 + v) + " HTTP/");
    size_t label = log.find("/CDTitles/Label%20" + std::to_string(v) + ".png HTTP/");
    EXPECT_LT(next_index, label) << "version " << v;
  }
  expect_installed();
}

TEST_P(CatchUpTest, AStopMidwayAndARerunEndInTheSameInstallation) {
  // 1.05's label answers 503, so the run stops inside 1.05.
  serve("Redirect 503 \"/game_data/1.05/CDTitles/Label 5.png\"\n");
  program_run first = run_updater();
  EXPECT_EQ(1, first.status);
  // 1.01 to 1.04 left their executable to 1.10, which the run did not reach:
  // none of them is whole, so none is recorded.
  EXPECT_EQ("1.00", read_file(dir + kRecord));
  EXPECT_NE(std::string::npos, first.err.find("No update was completed")) << first.err;
  // No executable was fetched: each version's went to 1.10, which the run did not reach.
  EXPECT_EQ(0u, count_requests("/Korvanth.exe"));

  serve();
  program_run second = run_updater();
  EXPECT_EQ(0, second.status) << second.err;
  // The second run fetches the executable once, and not the labels the first run put in place
  // whole.
  EXPECT_EQ(1u, count_requests("/game_data/1.1/Korvanth.exe"));
  // What the first run put in place whole is not fetched again.
  EXPECT_EQ(0u, count_requests("/game_data/1.01/CDTitles/Label%201.png"));
  expect_installed();

  // A tampered snapshot is not used: it could only have spared fetches, and
  // each version's files are fetched and checked against its signed index.
  write_file(snapshot_file(), replace(read_file(snapshot_file()), " 1.1 Korvanth.exe", " 1.09 Korvanth.exe"));
  uninstall();
  serve();
  program_run tampered = run_updater();
  EXPECT_EQ(0, tampered.status) << tampered.err;
  EXPECT_NE(std::string::npos, tampered.err.find("the snapshot of update 1.10 is not vouched for"))
      << tampered.err;
  // The run ignores the tampered snapshot, warns about it, and fetches all 10 executables.
  EXPECT_EQ(10u, count_requests("/Korvanth.exe"));
  expect_installed();
}

TEST_P(CatchUpTest, VerifyRepairsWhatDiffersAndLeavesThePlayersFilesAlone) {
  serve();
  ASSERT_EQ(0, run_updater().status);
  std::string exe = dir + "/install/Program/Korvanth.exe";
  std::string changed = read_file(exe);
  // Flips the lowest bit of byte 100, inside the executable's 16384 bytes after its version
  // number.
  changed[100] = static_cast<char>(changed[100] ^ 1);
  write_file(exe, changed);
  write_file(dir + "/install/CDTitles/Label 3.png", "label");
  remove_tree(dir + "/install/CDTitles/Label 5.png");
  // A file no version lists, which verify must leave alone.
  write_file(dir + "/install/CDTitles/Mine.png", "the player's own");

  // Restarting the server starts a fresh access log: the first run already fetched the executable
  // once, yet the count below is 1.
  serve();
  program_run verify = run_updater("", "--verify");
  EXPECT_EQ(0, verify.status) << verify.err;
  EXPECT_EQ("", verify.err);
  // The 11 files of 1.10 are its 10 labels and the executable; the three repaired are listed
  // sorted.
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n" +
                "\nVerifying the 11 files of update 1.10...\n" +
                "\nRepaired:\n\nCDTitles/Label 3.png\nCDTitles/Label 5.png\nProgram/Korvanth.exe\n" +
                "\n3 files repaired.\n\n\n",
            verify.out);
  EXPECT_EQ(1u, count_requests("/game_data/1.1/Korvanth.exe"));
  EXPECT_EQ(1u, count_requests("/game_data/1.03/CDTitles/Label%203.png"));
  EXPECT_EQ(1u, count_requests("/game_data/1.05/CDTitles/Label%205.png"));
  // Label 4 was whole, so it is not fetched.
  EXPECT_EQ(0u, count_requests("/game_data/1.04/CDTitles/Label%204.png"));
  EXPECT_EQ("the player's own", read_file(dir + "/install/CDTitles/Mine.png"));
  // Removed so that expect_installed's exact listing holds.
  remove_tree(dir + "/install/CDTitles/Mine.png");
  expect_installed();

  serve();
  program_run again = run_updater("", "--verify");
  EXPECT_EQ(0, again.status) << again.err;
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n" +
                "\nVerifying the 11 files of update 1.10...\n\nAll 11 files are whole.\n\n\n",
            again.out);
  // A second verify finds every file whole and fetches nothing.
  EXPECT_EQ(0u, count_requests(".png"));
  EXPECT_EQ(0u, count_requests("/Korvanth.exe"));
}

TEST_P(ProgramTest, HelpAndVerifyWithoutASnapshot) {
  // --help needs no server: it prints the usage and exits 0.
  program_run help = run_updater("", "--help");
  EXPECT_EQ(0, help.status);
  EXPECT_EQ(std::string(kUsage), help.out);

  // The server's version equals the record, so verify has no snapshot of 1.00 to check against.
  publish("actual_version.txt", "1.00");
  serve();
  program_run verify = run_updater("", "--verify");
  EXPECT_EQ(0, verify.status) << verify.err;
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n" +
                "\nThe update server publishes no snapshot of update 1.00, so the installation "
                "cannot be verified. Nothing was changed.\n\n\n",
            verify.out);
  // Other arguments are ignored, as they always were; an option the updater
  // does not know (a mistyped --verify) changes nothing and says so.
  program_run other = run_updater("", "something else");
  EXPECT_EQ(0, other.status);
  EXPECT_EQ(std::string(kBanner) + "YOUR GAME IS UP TO DATE!!!!!!\n\n\n", other.out);
  for (std::string option : {"--verfy", "-h"}) {
    program_run mistyped = run_updater("", option);
    // An unknown option exits 2, prints nothing to standard output, and writes its name and the
    // usage to the error stream.
    EXPECT_EQ(2, mistyped.status) << option;
    EXPECT_EQ("", mistyped.out);
    EXPECT_EQ("korvanth-updater: unknown option \"" + option + "\"\n\n" + kUsage, mistyped.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ProgramTest, testing::Values(kNativeBuild, kWindowsBuild),
                         name_build);
// The signed tests run only on the builds made with the operator's key; a build not given to the
// tests skips in SetUp.
INSTANTIATE_TEST_SUITE_P(Builds, SignedUpdateTest, testing::Values(kSignedBuild, kWindowsSignedBuild),
                         name_build);
INSTANTIATE_TEST_SUITE_P(Builds, CatchUpTest, testing::Values(kSignedBuild, kWindowsSignedBuild),
                         name_build);
// The whole update also runs on the one-at-a-time build, which must keep to a single connection.
INSTANTIATE_TEST_SUITE_P(Builds, WholeUpdateTest,
                         testing::Values(kNativeBuild, kOneAtATimeBuild, kWindowsBuild), name_build);

}  // namespace
