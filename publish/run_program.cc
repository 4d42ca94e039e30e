#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "system_calls.h"

extern char** environ;

namespace {

// posix_spawn attributes. destroy() ends them and says how that went; an
// early return leaves them to the destructor, with a failure of its own
// already to report.
struct spawn_attributes {
  posix_spawnattr_t value;
  std::string init_error;  // why posix_spawnattr_init failed; not empty: nothing to destroy
  bool live = false;

  spawn_attributes() : init_error(describe_error_number(posix_spawnattr_init(&value))) {
    live = init_error.empty();
  }
  ~spawn_attributes() {
    if (live) posix_spawnattr_destroy(&value);
  }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;

  // The system's reason when posix_spawnattr_destroy fails, or "".
  [[nodiscard]] std::string destroy() {
    live = false;
    return describe_error_number(posix_spawnattr_destroy(&value));
  }
};

// posix_spawn file actions, released the way spawn_attributes are.
struct spawn_file_actions {
  posix_spawn_file_actions_t value;
  std::string init_error;  // why posix_spawn_file_actions_init failed; not empty: none to destroy
  bool live = false;

  spawn_file_actions()
      : init_error(describe_error_number(posix_spawn_file_actions_init(&value))) {
    live = init_error.empty();
  }
  ~spawn_file_actions() {
    if (live) posix_spawn_file_actions_destroy(&value);
  }
  spawn_file_actions(const spawn_file_actions&) = delete;
  spawn_file_actions& operator=(const spawn_file_actions&) = delete;

  // The system's reason when posix_spawn_file_actions_destroy fails, or "".
  [[nodiscard]] std::string destroy() {
    if (!live) return "";
    live = false;
    return describe_error_number(posix_spawn_file_actions_destroy(&value));
  }
};

// One end of a pipe. close() says how closing went; an early return leaves
// it to the destructor, with a failure of its own already to report.
struct pipe_end {
  int fd = -1;

  pipe_end() = default;
  ~pipe_end() {
    if (fd >= 0) ::close(fd);
  }
  pipe_end(const pipe_end&) = delete;
  pipe_end& operator=(const pipe_end&) = delete;

  // The system's reason when closing it fails, or "".
  [[nodiscard]] std::string close() {
    int closing = fd;
    fd = -1;
    return closing < 0 || ::close(closing) == 0 ? "" : describe_last_error();
  }
};

// Makes a pipe whose ends no started program inherits. Returns the system's
// reason for a failure, or "".
[[nodiscard]] std::string make_pipe(pipe_end* read_end, pipe_end* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return describe_last_error();
  read_end->fd = fds[0];
  write_end->fd = fds[1];
  return "";
}

// One signal's action, changed for as long as this lives. restore() puts
// the old action back and says how that went; an early return leaves it to
// the destructor, with a failure of its own already to report.
struct changed_signal {
  int signal_number = 0;
  struct sigaction old_action = {};
  std::string change_error;  // why the change failed; not empty: there is nothing to restore
  bool changed = false;

  changed_signal(int number, const struct sigaction& action) : signal_number(number) {
    changed = sigaction(number, &action, &old_action) == 0;
    if (!changed) change_error = describe_last_error();
  }
  ~changed_signal() {
    if (changed) sigaction(signal_number, &old_action, nullptr);
  }
  changed_signal(const changed_signal&) = delete;
  changed_signal& operator=(const changed_signal&) = delete;

  // The system's reason when putting the old action back fails, or "".
  [[nodiscard]] std::string restore() {
    changed = false;
    return sigaction(signal_number, &old_action, nullptr) == 0 ? "" : describe_last_error();
  }
};

// Makes a set of SIGINT and SIGQUIT into `*signals`. Returns the system's
// reason for a failure, or "".
[[nodiscard]] std::string make_terminal_signals(sigset_t* signals) {
  if (sigemptyset(signals) != 0 || sigaddset(signals, SIGINT) != 0 ||
      sigaddset(signals, SIGQUIT) != 0)
    return describe_last_error();
  return "";
}

// Readies the attributes a program is started with: Ctrl-C and Ctrl-\ back
// to their default actions, which this program ignores while it waits.
// Returns the system's reason for the first step that failed, or "".
[[nodiscard]] std::string prepare_attributes(spawn_attributes* attributes) {
  if (!attributes->init_error.empty()) return attributes->init_error;
  sigset_t to_default;
  std::string why = make_terminal_signals(&to_default);
  if (why.empty())
    why = describe_error_number(posix_spawnattr_setsigdefault(&attributes->value, &to_default));
  if (why.empty())
    why = describe_error_number(
        posix_spawnattr_setflags(&attributes->value, POSIX_SPAWN_SETSIGDEF));
  return why;
}

// Readies the file actions that send a program's standard output into
// `write_end`. Returns the system's reason for the first step that failed, or "".
[[nodiscard]] std::string prepare_capture(spawn_file_actions* actions, const pipe_end& write_end) {
  if (!actions->init_error.empty()) return actions->init_error;
  // dup2 clears close-on-exec on the copy only, so the program keeps just that.
  return describe_error_number(
      posix_spawn_file_actions_adddup2(&actions->value, write_end.fd, STDOUT_FILENO));
}

// Reads `fd` to its end into `*text`. Returns the system's reason for a
// failed read, or "".
[[nodiscard]] std::string read_to_end(int fd, std::string* text) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text->append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      return "";
    } else if (errno != EINTR) {
      return describe_last_error();
    }
  }
}

// How a program that was waited for ended, from its wait status.
std::string describe_status(std::string program, int status) {
  if (WIFSIGNALED(status))
    return program + " was stopped (signal " + std::to_string(WTERMSIG(status)) + ")";
  if (WEXITSTATUS(status) != 0)
    return program + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
  return "";
}

// `*error` becomes `why` unless it already says why something failed.
void keep_first_error(std::string* error, std::string why) {
  if (error->empty()) *error = why;
}

}  // namespace

program_end run_program(std::vector<std::string> args, program_output output) {
  if (args.empty()) return fail("no program to run");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  std::string program = args[0];
  bool capture = output == program_output::captured;

  // The program writes to the same terminal; what this one printed comes first.
  std::string why = std::fflush(nullptr) == 0 ? "" : describe_last_error();
  if (!why.empty())
    return fail("cannot write out this program's output before running " + program + ": " + why);
  spawn_attributes attributes;
  why = prepare_attributes(&attributes);
  spawn_file_actions actions;
  pipe_end read_end, write_end;
  if (why.empty() && capture) why = make_pipe(&read_end, &write_end);
  if (why.empty() && capture) why = prepare_capture(&actions, write_end);
  // Ctrl-C at a password prompt stops the program, and this one lives on to
  // remove what it had prepared.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  if (why.empty() && sigemptyset(&ignore.sa_mask) != 0) why = describe_last_error();
  if (!why.empty()) return fail("cannot prepare to run " + program + ": " + why);
  changed_signal interrupt(SIGINT, ignore);
  if (!interrupt.change_error.empty())
    return fail("cannot ignore Ctrl-C while " + program + " runs: " + interrupt.change_error);
  changed_signal quit(SIGQUIT, ignore);
  if (!quit.change_error.empty())
    return fail("cannot ignore Ctrl-\\ while " + program + " runs: " + quit.change_error);

  program_end end;
  pid_t pid = 0;
  why = describe_error_number(posix_spawnp(&pid, argv[0], capture ? &actions.value : nullptr,
                                           &attributes.value, argv.data(), environ));
  end.started = why.empty();
  if (!end.started) end.error = program + " cannot be run: " + why;
  if (capture) {
    // Only the program holds the pipe's writing end now, so its exit ends the reading.
    std::string pipe_failure = "cannot close the pipe from " + program + ": ";
    why = write_end.close();
    if (!why.empty()) keep_first_error(&end.error, pipe_failure + why);
    if (end.started && why.empty()) why = read_to_end(read_end.fd, &end.output);
    if (!why.empty())
      keep_first_error(&end.error, "cannot read the output of " + program + ": " + why);
    // Closed before the wait: a program still writing then ends instead of blocking.
    why = read_end.close();
    if (!why.empty()) keep_first_error(&end.error, pipe_failure + why);
  }
  int status = 0;
  while (end.started && waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      why = describe_last_error();
      keep_first_error(&end.error, "cannot wait for " + program + ": " + why);
      break;
    }
  }
  if (end.started) keep_first_error(&end.error, describe_status(program, status));
  // Back the way they were, whatever became of the program; the first
  // failure is the one told.
  why = quit.restore();
  std::string interrupt_why = interrupt.restore();
  if (why.empty()) why = interrupt_why;
  if (!why.empty())
    keep_first_error(&end.error,
                     "cannot restore Ctrl-C and Ctrl-\\ after running " + program + ": " + why);
  why = attributes.destroy();
  std::string actions_why = actions.destroy();
  if (why.empty()) why = actions_why;
  if (!why.empty())
    keep_first_error(&end.error, "cannot release what " + program + " was started with: " + why);
  end.ok = end.error.empty();
  return end;
}

std::string keep_from_options(std::string path) {
  return path.compare(0, 1, "-") == 0 ? "./" + path : path;
}
