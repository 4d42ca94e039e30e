// The updater's own executable, so that an update may bring a new one: which
// file the running program is, judged by the file's identity and not by how
// a path spells it. running_program-posix.cc and running_program-win32.cc
// implement what differs between the platforms.
#pragma once

#include <string>

// Which file a path leads to: its volume (device) and its number there.
struct file_identity {
  bool known = false;  // false: no such file, or the system would not say
  unsigned long long volume = 0;
  unsigned long long file = 0;
};

// The identity of the file `path` leads to.
file_identity get_file_identity(std::string path);

// True when `a` and `b` are known and the same file.
inline bool is_same_file(file_identity a, file_identity b) {
  return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

// The path of the file the program was started from, as the system tells
// it ("/" separators); empty when it does not say.
std::string read_running_program_path();

// Notes the file the program was started from, its path and identity; call
// once at start, before anything can replace it.
void note_running_program();

// The path of the file the program was started from ("/" separators), as
// note_running_program found it; empty when the system did not say.
std::string get_running_program_path();

// True when `path` leads to the file the program was started from.
bool is_running_program(std::string path);

// True when the file at the running program's path is no longer the one it
// was started from: an update put a new program there.
bool was_running_program_replaced();

// True where a running program's file can be renamed but not replaced or
// removed (Windows): a new program goes in by moving the running one aside.
extern const bool kRunningProgramIsLocked;

// Makes the folder `path` the one relative paths start from. Returns the
// system's reason for a failure, empty on success.
[[nodiscard]] std::string set_working_folder(std::string path);

// Makes the folder of the file the program was started from (as
// note_running_program found it) the one relative paths start from, so that
// the program works the same however and from wherever it was started.
// Returns why not, empty on success or when the system did not say where
// the program is.
[[nodiscard]] std::string enter_program_folder();

// Gives `target` the permission bits of `model` (POSIX; Windows has none to
// give). Returns the system's reason for a failure, empty on success.
[[nodiscard]] std::string copy_permissions(std::string model, std::string target);
