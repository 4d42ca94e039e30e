#include "signing.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "version_index.h"

extern char** environ;

namespace {

const char kSigner[] = "minisign";

// minisign puts a file's signature at FILE.minisig: the name that
// get_signature_path gives beside an index.
std::string get_signature_suffix() {
  return get_signature_path(0).substr(get_index_path(0).size());
}

// A path that no program's option parser takes for an option.
std::string keep_from_options(std::string path) {
  return path.compare(0, 1, "-") == 0 ? "./" + path : path;
}

}  // namespace

program_end run_program(std::vector<std::string> args) {
  program_end end;
  if (args.empty()) {
    end.error = "no program to run";
    return end;
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  // The program writes to the same terminal; what this one printed comes first.
  std::fflush(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t to_default;
  sigemptyset(&to_default);
  sigaddset(&to_default, SIGINT);
  sigaddset(&to_default, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &to_default);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  // Ctrl-C at a password prompt stops the program, and this one lives on to
  // remove what it had prepared.
  struct sigaction ignore = {}, old_interrupt = {}, old_quit = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &old_interrupt);
  sigaction(SIGQUIT, &ignore, &old_quit);

  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  end.started = error == 0;
  int status = 0;
  while (end.started && waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      error = errno;
      break;
    }
  }
  sigaction(SIGINT, &old_interrupt, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  posix_spawnattr_destroy(&attributes);

  if (!end.started)
    end.error = args[0] + " cannot be run: " + std::strerror(error);
  else if (error != 0)
    end.error = "cannot wait for " + args[0] + ": " + std::strerror(error);
  else if (WIFSIGNALED(status))
    end.error = args[0] + " was stopped (signal " + std::to_string(WTERMSIG(status)) + ")";
  else if (WEXITSTATUS(status) != 0)
    end.error = args[0] + " failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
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
    if (!std::ifstream(file + get_signature_suffix(), std::ios::binary))
      return "minisign left no signature at " + file + get_signature_suffix();
  return "";
}
