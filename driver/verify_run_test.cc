/*
 * Tests verify_installation against a fake server and installation at version 1.02. SetUp builds a
 * snapshot naming three files from two versions. It publishes each file under its own version on
 * the server and writes the same content into the installation. The tests damage or remove files,
 * or withhold server answers, and then check the console, the requests made and the files left on
 * disk.
 */
#include "verify_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "content_hash.h"
#include "fake_installation.h"
#include "interrupt.h"
#include "snapshot.h"

namespace {

// An installation at 1.02 whose snapshot names three files.
struct VerifyRunTest : FakeInstallationTest {
  void SetUp() override {
    FakeInstallationTest::SetUp();
    publish_text(server, "actual_version.txt", "1.02");
    add("Program/Korvanth.exe", "Korvanth.exe", 102, "the game");
    add("Songs/P/A/A.mp3", "Songs/A/A.mp3", 101, "a song");
    add("Data/notes.txt", "others_files/notes", 101, "notes");
    // Published after the three add calls, so the snapshot text holds all three entries.
    publish_text(server, get_snapshot_path(102), format_snapshot(snapshot));
  }
  // The install path and the server path differ, as for the song. The entry records the content's
  // SHA-256, size and version, so a file counts as whole only if its bytes match exactly.
  void add(std::string install_path, std::string server_path, long long hundredths,
           std::string content) {
    snapshot.hundredths = 102;
    snapshot.entries[install_path] = {compute_sha256(content).value, static_cast<long long>(content.size()),
                                      hundredths, server_path, install_path};
    publish_text(server, to_str(hundredths) + "/" + server_path, content);
    write_file(root + "/" + install_path, content);
  }
  // The requests for anything but the version file and the snapshot.
  std::vector<std::string> list_file_requests() {
    std::vector<std::string> files;
    for (const std::string& request : server->requests)
      if (request.find(".txt") == std::string::npos || request.find("notes") != std::string::npos)
        files.push_back(request.substr(server->base.size()));
    return files;
  }

  version_snapshot snapshot;
};

// The first call finds all three files whole and fetches nothing. Then one byte is changed, one
// file is truncated and one directory is removed. The repair list and the fetches both follow
// install path order: Data, Program, Songs.
TEST_F(VerifyRunTest, FetchesAgainOnlyWhatDiffersAndLeavesTheRestAlone) {
  EXPECT_EQ(0, verify_installation(target));
  EXPECT_EQ("\nVerifying the 3 files of update 1.02...\n\nAll 3 files are whole.\n", out.str());
  EXPECT_TRUE(list_file_requests().empty());

  write_file(root + "/Program/Korvanth.exe", "the gamE");
  write_file(root + "/Songs/P/A/A.mp3", "a so");
  remove_tree(root + "/Data");
  // A file the snapshot doesn't name must survive the repair untouched.
  write_file(root + "/Songs/P/A/mine.txt", "the player's own");
  out.str("");
  server->requests.clear();
  EXPECT_EQ(0, verify_installation(target));
  EXPECT_EQ("", err.str());
  EXPECT_EQ("\nVerifying the 3 files of update 1.02...\n\nRepaired:\n\nData/notes.txt\n"
            "Program/Korvanth.exe\nSongs/P/A/A.mp3\n\n3 files repaired.\n",
            out.str());
  EXPECT_EQ((std::vector<std::string>{"1.01/others_files/notes", "1.02/Korvanth.exe",
                                      "1.01/Songs/A/A.mp3"}),
            list_file_requests());
  EXPECT_EQ("the game", read_file(root + "/Program/Korvanth.exe"));
  EXPECT_EQ("a song", read_file(root + "/Songs/P/A/A.mp3"));
  EXPECT_EQ("notes", read_file(root + "/Data/notes.txt"));
  EXPECT_EQ("the player's own", read_file(root + "/Songs/P/A/mine.txt"));
}

// With the server's answer removed, the fetch fails. The error names the file, and no partial file
// is left in its place.
TEST_F(VerifyRunTest, AFileThatCannotBeRepairedIsNamed) {
  remove_tree(root + "/Program");
  server->answers.erase(server->base + "1.02/Korvanth.exe");
  EXPECT_EQ(1, verify_installation(target));
  EXPECT_NE(std::string::npos, err.str().find("Program/Korvanth.exe could not be repaired"))
      << err.str();
  EXPECT_FALSE(path_exists(root + "/Program/Korvanth.exe"));
}

// The missing executable is not restored because no snapshot exists. A snapshot that names 1.01,
// placed at 1.02's path, then fails the run with status 1.
TEST_F(VerifyRunTest, WithoutASnapshotNothingChanges) {
  server->answers.erase(server->base + get_snapshot_path(102));
  remove_tree(root + "/Program");
  EXPECT_EQ(0, verify_installation(target));
  EXPECT_EQ("\nThe update server publishes no snapshot of update 1.02, so the installation "
            "cannot be verified. Nothing was changed.\n",
            out.str());
  EXPECT_FALSE(path_exists(root + "/Program"));

  publish_text(server, get_snapshot_path(102), "snapshot 1.01\n");
  out.str("");
  EXPECT_EQ(1, verify_installation(target));
  EXPECT_NE(std::string::npos, err.str().find("is the snapshot of update 1.01")) << err.str();
  EXPECT_FALSE(path_exists(root + "/Program"));
}

// The interrupt is raised before the check starts. The check must give up without fetching
// anything or touching the damaged file.
TEST_F(VerifyRunTest, AnInterruptedCheckChangesNothing) {
  write_file(root + "/Program/Korvanth.exe", "damaged");
  watch_for_interrupt();
  kill(getpid(), SIGINT);
  // Another thread may take the signal a moment later.
  for (int wait = 0; wait < 100 && !was_interrupted(); ++wait) usleep(10 * 1000);
  ASSERT_TRUE(was_interrupted());
  int status = verify_installation(target);
  // Watching is stopped and the flag cleared before the assertions, so later tests start without a
  // pending interrupt.
  stop_watching_for_interrupt();
  clear_interrupt();
  EXPECT_EQ(1, status);
  EXPECT_NE(std::string::npos, err.str().find("The check was interrupted; nothing was changed."))
      << err.str();
  EXPECT_EQ(std::string::npos, out.str().find("Repaired"));
  EXPECT_TRUE(list_file_requests().empty());
  EXPECT_EQ("damaged", read_file(root + "/Program/Korvanth.exe"));
}

}  // namespace
