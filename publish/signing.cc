#include "signing.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "layout.h"

extern char** environ;

namespace {

const char kSigner[] = "minisign";

// A path that no program's option parser takes for an option.
std::string keep_from_options(std::string path) {
  return path.compare(0, 1, "-") == 0 ? "./" + path : path;
}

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

}  // namespace

program_end run_program(std::vector<std::string> args) {
  if (args.empty()) return fail_to_start("no program to run");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  std::string program = args[0];

  // The program writes to the same terminal; what this one printed comes first.
  int error = std::fflush(nullptr) == 0 ? 0 : errno;
  if (error != 0)
    return fail_to_start("cannot write out this program's output before running " + program +
                         ": " + std::strerror(error));
  spawn_attributes attributes;
  error = prepare_attributes(&attributes);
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
  error = posix_spawnp(&pid, argv[0], nullptr, &attributes.value, argv.data(), environ);
  end.started = error == 0;
  if (!end.started) end.error = program + " cannot be run: " + std::strerror(error);
  int status = 0;
  while (end.started && waitpid(pid, &status, 0) < 0) {
    error = errno;
    if (error != EINTR) {
      end.error = "cannot wait for " + program + ": " + std::strerror(error);
      break;
    }
  }
  if (end.error.empty()) end.error = describe_status(program, status);
  // Back the way they were, whatever became of the program; the first
  // failure is the one told.
  int restore_error = quit.restore();
  int interrupt_error = interrupt.restore();
  if (restore_error == 0) restore_error = interrupt_error;
  if (restore_error != 0 && end.error.empty())
    end.error = "cannot restore Ctrl-C and Ctrl-\\ after running " + program + ": " +
                std::strerror(restore_error);
  int destroy_error = attributes.destroy();
  if (destroy_error != 0 && end.error.empty())
    end.error = "cannot release what " + program + " was started with: " +
                std::strerror(destroy_error);
  end.ok = end.error.empty();
  return end;
}

std::string sign_files(std::string secret_key, std::vector<std::string> files) {
  if (files.empty()) return "";
  // Said here, before minisign asks for a password it cannot use.
  if (!std::ifstream(secret_key, std::ios::binary)) return secret_key + ": cannot be read";
  std::vector<std::string> args = {kSigner, "-S", "-s", keep_from_options(secret_key), "-m"};
  for (const std::string& file : files) args.push_back(keep_from_options(file));
  program_end end = run_program(args);
  if (!end.started) return end.error + "; is minisign installed and on the PATH?";
  if (!end.ok) return "signing with " + secret_key + " failed: " + end.error;
  for (const std::string& file : files)
    // minisign puts a file's signature where the updater looks for it.
    if (!std::ifstream(get_signature_beside(file), std::ios::binary))
      return "minisign left no signature at " + get_signature_beside(file);
  return "";
}
