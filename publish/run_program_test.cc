#include "run_program.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

TEST(RunProgram, RunsAProgramWithoutAShellAndSaysHowItEnded) {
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
TEST(RunProgram, LeavesCtrlCToTheProgramAndTakesItBackAfter) {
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

// rsync's list of what it copied is read from its standard output, however
// long it is, and whatever the program's end.
TEST(RunProgram, CapturesTheStandardOutputOnly) {
  struct example {
    std::vector<std::string> args;
    std::string output;
    std::string error;
  };
  // More than a pipe holds, so a reader that waits for the program first hangs.
  std::string long_output;
  for (int i = 0; i < 150000; ++i) long_output += "x\n";
  const example examples[] = {
      {{"printf", "a b\\nc\\n"}, "a b\nc\n", ""},
      {{"sh", "-c", "yes x | head -c 300000"}, long_output, ""},
      {{"sh", "-c", "echo out; echo errors >&2; exit 3"}, "out\n", "sh failed (exit status 3)"},
      {{"true"}, "", ""},
      {{"/nonexistent/rsync"}, "", "/nonexistent/rsync cannot be run: No such file or directory"},
  };
  for (const example& e : examples) {
    program_end end = run_program(e.args, program_output::captured);
    EXPECT_EQ(end.output, e.output) << testing::PrintToString(e.args);
    EXPECT_EQ(end.error, e.error);
    EXPECT_EQ(end.ok, e.error.empty());
  }
  // Without capturing, nothing is read.
  EXPECT_EQ(run_program({"true"}).output, "");
}

}  // namespace
