// Running another program without a shell: minisign, which asks for a key's
// password on the terminal itself, and rsync, whose list of copied files
// this tool reads.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "result.h"

// How a program run ended.
struct program_end {
  program_end() = default;  // not started, for no reason yet
  // A program that could not be started, saying `failed.why`.
  program_end(failure failed) : error(std::move(failed.why)) {}

  bool ok = false;       // it exited with 0
  bool started = false;  // false: it could not be run at all
  std::string error;     // how it failed
  std::string output;    // its standard output, when it was captured
};

// Where a program's standard output goes.
enum class program_output {
  terminal,  // this program's terminal, like its errors
  captured,  // into program_end::output; its errors still reach the terminal
};

// Runs `args` (args[0] found through PATH) without a shell, on this
// program's terminal, and waits for it. Ctrl-C stops the program run, not
// this one.
[[nodiscard]] program_end run_program(std::vector<std::string> args,
                                      program_output output = program_output::terminal);

// `path` written so that no program's option parser takes it for an option.
std::string keep_from_options(std::string path);
