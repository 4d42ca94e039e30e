// Signing indexes with the operator's secret key, by running the minisign
// program: it asks for the key's password on the terminal itself, so the key
// and its password never pass through this tool.
#pragma once

#include <string>
#include <vector>

// How a program run ended.
struct program_end {
  bool ok = false;       // it exited with 0
  bool started = false;  // false: it could not be run at all
  std::string error;     // how it failed
};

// Runs `args` (args[0] found through PATH) without a shell, on this
// program's terminal, and waits for it. Ctrl-C stops the program run, not
// this one.
[[nodiscard]] program_end run_program(std::vector<std::string> args);

// Signs each of `files` with minisign and the secret key file `secret_key`,
// in one run so the password is asked for once; each signature goes beside
// its file as FILE.minisig. Returns why not, empty when every file is signed.
[[nodiscard]] std::string sign_files(std::string secret_key, std::vector<std::string> files);
