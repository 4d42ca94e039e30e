#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

// posix_spawn attributes. destroy() ends them and says how that went; an
// early return leaves them to the destructor, with a failure of its own
// already to report.
struct spawn_attributes {
  posix_spawnattr_t value;
  int init_error = 0;  // from posix_spawnattr_init; not 0: there is nothing to destroy
  bool live = false;

  spawn_attributes() : init_error(posix_spawnattr_init(&value)), live(init_error == 0) {}
  ~spawn_attributes() {
    if (live) posix_spawnattr_destroy(&value);
  }
  spawn_attributes(const spawn_attributes&) = delete;
  spawn_attributes& operator=(const spawn_attributes&) = delete;

  // 0, or the error of posix_spawnattr_destroy.
  [[nodiscard]] int destroy() {
    live = false;
    return posix_spawnattr_destroy(&value);
  }
};

// posix_spawn file actions, released the way spawn_attributes are.
struct spawn_file_actions {
  posix_spawn_file_actions_t value;
  int init_error = 0;  // from posix_spawn_file_actions_init; not 0: nothing to destroy
  bool live = false;

  spawn_file_actions()
      : init_error(posix_spawn_file_actions_init(&value)), live(init_error == 0) {}
  ~spawn_file_actions() {
    if (live) posix_spawn_file_actions_destroy(&value);
  }
  spawn_file_actions(const spawn_file_actions&) = delete;
  spawn_file_actions& operator=(const spawn_file_actions&) = delete;

  // 0, or the error of posix_spawn_file_actions_destroy.
  [[nodiscard]] int destroy() {
    if (!live) return 0;
    live = false;
    return posix_spawn_file_actions_destroy(&value);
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

  // 0, or the errno of closing it.
  [[nodiscard]] int close() {
    int closing = fd;
    fd = -1;
    return closing < 0 || ::close(closing) == 0 ? 0 : errno;
  }
};

// The errno of making a pipe whose ends no started program inherits, or 0.
[[nodiscard]] int make_pipe(pipe_end* read_end, pipe_end* write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end->fd = fds[0];
  write_end->fd = fds[1];
  return 0;
}

// One signal's action, changed for as long as this lives. restore() puts
// the old action back and says how that went; an early return leaves it to
// the destructor, with a failure of its own already to report.
struct changed_signal {
  int signal_number = 0;
  struct sigaction old_action = {};
  int change_error = 0;  // errno of the change; not 0: there is nothing to restore
  bool changed = false;

  changed_signal(int number, const struct sigaction& action) : signal_number(number) {
    changed = sigaction(number, &action, &old_action) == 0;
    if (!changed) change_error = errno;
  }
  ~changed_signal() {
    if (changed) sigaction(signal_number, &old_action, nullptr);
  }
  changed_signal(const changed_signal&) = delete;
  changed_signal& operator=(const changed_signal&) = delete;

  // 0, or the errno of putting the old action back.
  [[nodiscard]] int restore() {
    changed = false;
    return sigaction(signal_number, &old_action, nullptr) == 0 ? 0 : errno;
  }
};

// The errno of making a set of SIGINT and SIGQUIT into `*signals`, or 0.
[[nodiscard]] int make_terminal_signals(sigset_t* signals) {
  if (sigemptyset(signals) != 0 || sigaddset(signals, SIGINT) != 0 ||
      sigaddset(signals, SIGQUIT) != 0)
    return errno;
  return 0;
}

// The attributes a program is started with: Ctrl-C and Ctrl-\ back to their
// default actions, which this program ignores while it waits. The error of
// the first step that failed, or 0.
[[nodiscard]] int prepare_attributes(spawn_attributes* attributes) {
  if (attributes->init_error != 0) return attributes->init_error;
  sigset_t to_default;
  int error = make_terminal_signals(&to_default);
  if (error == 0) error = posix_spawnattr_setsigdefault(&attributes->value, &to_default);
  if (error == 0) error = posix_spawnattr_setflags(&attributes->value, POSIX_SPAWN_SETSIGDEF);
  return error;
}

// The file actions that send a program's standard output into `write_end`.
// The error of the first step that failed, or 0.
[[nodiscard]] int prepare_capture(spawn_file_actions* actions, const pipe_end& write_end) {
  if (actions->init_error != 0) return actions->init_error;
  // dup2 clears close-on-exec on the copy only, so the program keeps just that.
  return posix_spawn_file_actions_adddup2(&actions->value, write_end.fd, STDOUT_FILENO);
}

// Reads `fd` to its end into `*text`: the errno of a failed read, or 0.
[[nodiscard]] int read_to_end(int fd, std::string* text) {
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text->append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

program_end fail_to_start(std::string error) {
  program_end end;
  end.error = error;
  return end;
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
  if (args.empty()) return fail_to_start("no program to run");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  std::string program = args[0];
  bool capture = output == program_output::captured;

  // The program writes to the same terminal; what this one printed comes first.
  int error = std::fflush(nullptr) == 0 ? 0 : errno;
  if (error != 0)
    return fail_to_start("cannot write out this program's output before running " + program +
                         ": " + std::strerror(error));
  spawn_attributes attributes;
  error = prepare_attributes(&attributes);
  spawn_file_actions actions;
  pipe_end read_end, write_end;
  if (error == 0 && capture) error = make_pipe(&read_end, &write_end);
  if (error == 0 && capture) error = prepare_capture(&actions, write_end);
  // Ctrl-C at a password prompt stops the program, and this one lives on to
  // remove what it had prepared.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  if (error == 0 && sigemptyset(&ignore.sa_mask) != 0) error = errno;
  if (error != 0)
    return fail_to_start("cannot prepare to run " + program + ": " + std::strerror(error));
  changed_signal interrupt(SIGINT, ignore);
  if (interrupt.change_error != 0)
    return fail_to_start("cannot ignore Ctrl-C while " + program + " runs: " +
                         std::strerror(interrupt.change_error));
  changed_signal quit(SIGQUIT, ignore);
  if (quit.change_error != 0)
    return fail_to_start("cannot ignore Ctrl-\\ while " + program + " runs: " +
                         std::strerror(quit.change_error));

  program_end end;
  pid_t pid = 0;
  error = posix_spawnp(&pid, argv[0], capture ? &actions.value : nullptr, &attributes.value,
                       argv.data(), environ);
  end.started = error == 0;
  if (!end.started) end.error = program + " cannot be run: " + std::strerror(error);
  if (capture) {
    // Only the program holds the pipe's writing end now, so its exit ends the reading.
    std::string pipe_failure = "cannot close the pipe from " + program + ": ";
    error = write_end.close();
    if (error != 0) keep_first_error(&end.error, pipe_failure + std::strerror(error));
    if (end.started && error == 0) error = read_to_end(read_end.fd, &end.output);
    if (error != 0)
      keep_first_error(&end.error,
                       "cannot read the output of " + program + ": " + std::strerror(error));
    // Closed before the wait: a program still writing then ends instead of blocking.
    error = read_end.close();
    if (error != 0) keep_first_error(&end.error, pipe_failure + std::strerror(error));
  }
  int status = 0;
  while (end.started && waitpid(pid, &status, 0) < 0) {
    error = errno;
    if (error != EINTR) {
      keep_first_error(&end.error, "cannot wait for " + program + ": " + std::strerror(error));
      break;
    }
  }
  if (end.started) keep_first_error(&end.error, describe_status(program, status));
  // Back the way they were, whatever became of the program; the first
  // failure is the one told.
  int restore_error = quit.restore();
  int interrupt_error = interrupt.restore();
  if (restore_error == 0) restore_error = interrupt_error;
  if (restore_error != 0)
    keep_first_error(&end.error, "cannot restore Ctrl-C and Ctrl-\\ after running " + program +
                                     ": " + std::strerror(restore_error));
  int destroy_error = attributes.destroy();
  int actions_error = actions.destroy();
  if (destroy_error == 0) destroy_error = actions_error;
  if (destroy_error != 0)
    keep_first_error(&end.error, "cannot release what " + program + " was started with: " +
                                     std::strerror(destroy_error));
  end.ok = end.error.empty();
  return end;
}

std::string keep_from_options(std::string path) {
  return path.compare(0, 1, "-") == 0 ? "./" + path : path;
}
