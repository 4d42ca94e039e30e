// The built updater where Windows keeps a file in use: the game's executable
// held while the game runs or a new file held for a moment, and the updater's
// own file, which a new updater replaces while it runs. Also the Windows
// half of the platform layer, run under wine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_harness.h"
#include "temp_dir.h"

namespace {

// Starts a holder of `path` (shared with nobody, as a running game holds its
// executable) for `seconds` under wine, and waits until it holds it.
void hold_file(const std::string& dir, std::string path, int seconds) {
  std::string holder = wine_command(std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/hold-file.exe");
  std::string held = dir + "/held";
  remove_tree(held);  // an earlier holder's "holding" must not count
  std::string start_holder = holder + " " + quote("Z:" + path) + " " + std::to_string(seconds) + " >" +
                             quote(held) + " 2>&1 </dev/null & echo $! >" + quote(dir + "/holder.pid");
  ASSERT_EQ(0, std::system(start_holder.c_str()));
  bool holding = wait_until([&] { return read_file(held).find("holding") == 0; });
  ASSERT_TRUE(holding) << "the holder did not start";
  ASSERT_EQ(0u, read_file(held).find("holding")) << read_file(held);
}

// Ends the holder that hold_file started, if it still runs, and waits until
// it has ended.
void release_file(const std::string& dir) {
  int pid = std::atoi(read_file(dir + "/holder.pid").c_str());
  ASSERT_GT(pid, 0);
  if (kill(pid, SIGTERM) != 0) {
    ASSERT_EQ(ESRCH, errno);
  }
  ASSERT_TRUE(wait_until([pid] { return has_ended(pid); })) << "the holder did not end";
}

// A file another program holds is waited for: a scanner or the indexing
// service holds a new file for a moment, and the replacement goes on once it
// is free. The game holds its executable open while it runs, longer than the
// updater waits: the run stops, changing nothing, until the player closes
// the game.
TEST_P(ProgramTest, AFileInUseIsWaitedForAWhile) {
  if (!GetParam().windows) GTEST_SKIP() << "only Windows refuses to replace a file in use";
  struct example {
    const char* name;
    int held_seconds;  // the test updater waits 5 s (KORVANTH_REPLACE_PATIENCE_MS)
    bool replaced;
    const char* says;  // a part of the error, if it stops
  };
  const std::vector<example> examples = {
      {"AFileHeldForAMomentIsWaitedFor", 2, true, ""},
      {"ExecutableInUse", 60, false, "close the game, then run the updater again"},
  };
  publish("1.01/1.01_ejecutable.txt", "1");
  publish("1.01/Korvanth.exe", "the new game");
  serve();
  for (const example& row : examples) {
    SCOPED_TRACE(row.name);
    write_file(dir + kRecord, "1.00");
    write_file(dir + "/install/Program/Korvanth.exe", "the running game");
    publish("actual_version.txt", "1.01");

    hold_file(dir, dir + "/install/Program/Korvanth.exe", row.held_seconds);
    if (HasFatalFailure()) return;
    program_run run = run_updater();
    release_file(dir);
    EXPECT_EQ(row.replaced ? 0 : 1, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(row.says)) << run.err;
    EXPECT_EQ(row.replaced, run.out.find("YOUR GAME IS NOW UP TO DATE!!!") != std::string::npos)
        << run.out;
    EXPECT_EQ(row.replaced ? "1.01" : "1.00", read_file(dir + kRecord));
    EXPECT_EQ(row.replaced ? "the new game" : "the running game",
              read_file(dir + "/install/Program/Korvanth.exe"));
    EXPECT_EQ("Korvanth.exe\n", list_files(dir + "/install/Program"));
  }
}

// An operator ships a new updater like any other file, to the path of the
// updater's own file however it is spelled: the run ends as any other, and
// the next start runs the new program, which removes what the swap left.
TEST_P(ProgramTest, ANewUpdaterReachesThePlayer) {
  std::vector<std::string> spellings = {"..\\Updater\\korvanth-updater.exe"};
  // Windows' names ignore case, and "." segments name the folder they stand in.
  if (GetParam().windows) spellings.push_back("..\\updater\\.\\KORVANTH-UPDATER.EXE");
  const std::string program = dir + "/install/Updater/korvanth-updater.exe";
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    std::string old_bytes = read_file(GetParam().program);
    std::string new_bytes = old_bytes + "\nanother build of the updater\n";
    write_file(program, old_bytes);
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    write_file(dir + kRecord, "1.00");
    publish("actual_version.txt", "1.01");
    publish("1.01/1.01_others.txt", "korvanth-updater.exe\n" + spelling + "\nnotes.txt\n..\\Docs\\notes.txt\n");
    publish("1.01/others_files/korvanth-updater.exe", new_bytes);
    publish("1.01/others_files/notes.txt", "what is new");
    serve();
    start = GetParam().windows ? wine_command(program) : quote(program);

    program_run first = run_updater();
    EXPECT_EQ(0, first.status) << first.err;
    EXPECT_NE(std::string::npos, first.out.find("YOUR GAME IS NOW UP TO DATE!!!")) << first.out;
    EXPECT_NE(std::string::npos, first.err.find("The updater itself was updated")) << first.err;
    EXPECT_EQ("1.01", read_file(dir + kRecord));
    EXPECT_EQ("what is new", read_file(dir + "/install/Docs/notes.txt"));
    EXPECT_TRUE(read_file(program) == new_bytes);

    program_run second = run_updater();
    EXPECT_EQ(0, second.status) << second.err;
    EXPECT_NE(std::string::npos, second.out.find("YOUR GAME IS UP TO DATE!!!!!!")) << second.out;
    EXPECT_EQ("", second.err);
    EXPECT_EQ("korvanth-updater.exe\nreadme.txt\n", list_files(dir + "/install/Updater"));
  }
}

// The Windows half of the platform layer hashes with CNG: it must answer the
// same known digests as the native half does in platform_test.cc.
TEST(WindowsSha256Test, GivesTheKnownAnswersUnderWine) {
  if (std::string(KORVANTH_WINDOWS_BUILD_DIR).empty())
    GTEST_SKIP() << "no Windows build was given to the tests";
  std::string command = wine_command(std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/sha256-check.exe");
  ASSERT_FALSE(command.empty()) << "cannot make the wine prefix; see " KORVANTH_WINE_PREFIX ".log";
  std::string dir = make_temp_dir();
  int status = std::system((command + " >" + quote(dir + "/out") + " 2>&1 </dev/null").c_str());
  std::string out = read_file(dir + "/out");
  remove_tree(dir);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(std::string::npos, out.find("known answers match")) << out;
}

}  // namespace
