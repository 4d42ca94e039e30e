#include "signing.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "signature.h"
#include "temp_dir.h"

namespace {

std::string keys_dir() { return KORVANTH_TEST_KEYS; }

TEST(PublishSigning, RunsAProgramWithoutAShellAndSaysHowItEnded) {
  struct example {
    std::vector<std::string> args;
    std::string expected;  // the start of the answer
  };
  // Spaces, quotes and shell syntax reach the program as one argument each.
  const std::string odd = "a b;$(exit 3)*'\"";
  const example examples[] = {
      {{"true"}, ""},
      {{"sh", "-c", "[ \"$1\" = \"$2\" ] && [ $# = 2 ]", "sh", odd, odd}, ""},
      {{"false"}, "false failed (exit status 1)"},
      {{"sh", "-c", "exit 7"}, "sh failed (exit status 7)"},
      {{"sh", "-c", "kill -TERM $$"}, "sh was stopped (signal 15)"},
      {{"/nonexistent/minisign"}, "/nonexistent/minisign cannot be run"},
      {{}, "no program to run"},
  };
  for (const example& e : examples) {
    program_end end = run_program(e.args);
    EXPECT_EQ(end.error.substr(0, e.expected.size()), e.expected) << testing::PrintToString(e.args);
    EXPECT_EQ(end.ok, e.expected.empty()) << end.error;
  }
}

volatile sig_atomic_t signals_seen = 0;

void count_signal(int) { signals_seen = signals_seen + 1; }

// Ctrl-C and Ctrl-\ stop the program run, never this one, and this one's own
// handling of them is back once the program has ended.
TEST(PublishSigning, LeavesCtrlCToTheProgramAndTakesItBackAfter) {
  struct sigaction mine = {}, saved_interrupt = {}, saved_quit = {}, now = {};
  mine.sa_handler = count_signal;
  ASSERT_EQ(sigemptyset(&mine.sa_mask), 0);
  ASSERT_EQ(sigaction(SIGINT, &mine, &saved_interrupt), 0);
  ASSERT_EQ(sigaction(SIGQUIT, &mine, &saved_quit), 0);
  signals_seen = 0;

  EXPECT_EQ(run_program({"sh", "-c", "kill -INT $$; exit 4"}).error, "sh was stopped (signal 2)");
  EXPECT_EQ(run_program({"sh", "-c", "kill -INT $PPID && kill -QUIT $PPID"}).error, "");
  EXPECT_EQ(signals_seen, 0);
  for (int number : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(number);
    ASSERT_EQ(sigaction(number, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, &count_signal);
  }
  EXPECT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(signals_seen, 1);

  EXPECT_EQ(sigaction(SIGINT, &saved_interrupt, nullptr), 0);
  EXPECT_EQ(sigaction(SIGQUIT, &saved_quit, nullptr), 0);
}

TEST(PublishSigning, SignsEachFileBesideItWithTheKey) {
  std::string dir = make_temp_dir();
  write_file(dir + "/1.01_index.txt", "version 1.01\n");
  write_file(dir + "/sub dir/1.02_index.txt", "version 1.02\n");
  EXPECT_EQ(sign_files(keys_dir() + "/operator.key",
                       {dir + "/1.01_index.txt", dir + "/sub dir/1.02_index.txt"}),
            "");
  public_key key = parse_public_key(read_file(keys_dir() + "/operator.pub"));
  for (std::string file : {"/1.01_index.txt", "/sub dir/1.02_index.txt"})
    EXPECT_EQ(verify_signature(read_file(dir + file), read_file(dir + file + ".minisig"), key), "")
        << file;
  remove_tree(dir);
}

TEST(PublishSigning, SaysWhyItCouldNotSign) {
  std::string dir = make_temp_dir();
  write_file(dir + "/1.01_index.txt", "version 1.01\n");
  struct example {
    std::string key;
    std::vector<std::string> files;
    std::string expected;
  };
  const example examples[] = {
      {dir + "/absent.key", {dir + "/1.01_index.txt"}, dir + "/absent.key: cannot be read"},
      // minisign's own refusal; it says why on the terminal.
      {keys_dir() + "/operator.pub",
       {dir + "/1.01_index.txt"},
       "signing with " + keys_dir() + "/operator.pub failed: minisign failed (exit status"},
      {keys_dir() + "/operator.key",
       {dir + "/absent.txt"},
       "signing with " + keys_dir() + "/operator.key failed: minisign failed (exit status"},
  };
  for (const example& e : examples) {
    std::string why = sign_files(e.key, e.files);
    EXPECT_EQ(why.substr(0, e.expected.size()), e.expected) << why;
  }
  EXPECT_FALSE(path_exists(dir + "/1.01_index.txt.minisig"));
  remove_tree(dir);
}

}  // namespace
