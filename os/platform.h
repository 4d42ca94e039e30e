// The few things that differ between Windows and POSIX systems: files and
// folders by name, the console and interrupts. platform-posix.cc and
// platform-win32.cc implement this header, platform_shared.cc what both
// platforms' C libraries do alike; nothing else tests the platform. The
// system's error codes end here: what goes up is the reason as text.
//
// Paths are byte strings with "/" between components, relative to the working
// folder or absolute. On Windows a component that is valid UTF-8 is that text
// and any other is read in the system's ANSI code page.
#pragma once

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "result.h"

// Closes a file that is only let go of: one whose writes matter is flushed
// with flush_to_disk, or closed by hand with its result checked, first.
struct file_closer {
  void operator()(FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<FILE, file_closer>;

// Creates the folder `path`, one level. Returns an error text, empty when the
// folder was made or is there already.
[[nodiscard]] std::string make_folder(std::string path);

// A file just made under a name that no other file had.
struct unique_file {
  file_ptr file;     // open for binary writing
  std::string path;  // `folder`/`prefix` and the six characters chosen
};

// Creates a file that did not exist, named `prefix` and six random characters,
// in `folder`, open for binary writing (and reading, for a map) with the
// permissions a new file usually gets. Fails with the system's reason.
result<unique_file> create_unique_file(std::string folder, std::string prefix);

// Opens `path` for binary writing, creating it when it is not there: with
// `keep_content` every write goes at its end, otherwise it is emptied first.
// Fails with the system's reason.
result<file_ptr> open_for_writing(std::string path, bool keep_content);

// Opens `path` for binary reading; fails with the system's reason.
result<file_ptr> open_for_reading(std::string path);

// Writes the `size` bytes at `data` at the end of `file`. Returns the
// player's words (describe_file_error) for why the write could not go on,
// empty on success.
[[nodiscard]] std::string append_bytes(FILE* file, const char* data, size_t size);

// Hands what the stream `file` still holds to the system, so that a disk that
// refuses it says so now. Returns the player's words (describe_file_error)
// for a failure, empty on success.
[[nodiscard]] std::string flush_stream(FILE* file);

// Closes the open `file`, handing what it holds to the system. Returns the
// system's reason for a failure, empty on success.
[[nodiscard]] std::string close_file(file_ptr file);

// Gives an open file the permission bits `mode` (POSIX only; Windows has none
// to give). Returns the system's reason for a failure, empty on success.
[[nodiscard]] std::string set_file_mode(FILE* file, int mode);

// Writes what `file` holds through to the disk. Returns the system's reason
// for a failure, also of an earlier write to `file` (start_writeback's
// included), empty on success.
[[nodiscard]] std::string flush_to_disk(FILE* file);

// flush_to_disk for several files at once: one flush of each file system
// that holds them where the system has one (Linux' syncfs, for a group of
// many files: it costs one disk flush instead of one for each file), file by
// file elsewhere. Returns the system's reason for each file's failure, empty
// where it succeeded.
[[nodiscard]] std::vector<std::string> flush_files_to_disk(std::vector<FILE*> files);

// Puts the closed file `source` in the place of `target` in one step. The
// new name is durable once flush_folder has run on its folder. Returns an
// error text naming `target`, empty on success; a target that another program
// holds open says so and tells the player to close the game and run the
// updater again.
[[nodiscard]] std::string replace_file(std::string source, std::string target);

// How long replace_file and move_file keep trying a file that another
// program holds open for a moment (Windows; a scanner or the indexing service
// often lets go a second later). Set once at start; 10 s unless set.
void set_replace_patience(long milliseconds);

// Moves the closed file `source` to `target`, replacing a file there, in one
// step, as patiently as replace_file. Returns an error text naming both,
// empty on success.
[[nodiscard]] std::string move_file(std::string source, std::string target);

// Writes the folder `path`'s names through to the disk, where the platform
// needs it for a rename to last (POSIX); Windows' renames already do.
// Returns the system's reason for a failure, empty on success or where a
// file system has no such step to take.
[[nodiscard]] std::string flush_folder(std::string path);

// Removes the file `path`, if it is there. Returns the system's reason for a
// failure, empty on success or when there was no such file.
[[nodiscard]] std::string remove_file(std::string path);

// The names in the folder `path` (not "." or ".."), in no order; empty when
// it cannot be read, even part of the way.
std::vector<std::string> list_folder(std::string path);

// The player's words for a failed file call that set `error_number` (an errno
// value): "the disk is full" or "the disk quota is exceeded" where the system
// says so, otherwise the system's text. Only the os layer, and tests, have
// error numbers to give it.
[[nodiscard]] std::string describe_file_error(int error_number);

// The longest absolute path, in bytes, that the platform can open.
extern const size_t kLongestPath;

// `path` as an absolute path, relative paths taken from the folder the
// program runs in; `path` itself when that folder cannot be read.
std::string get_absolute_path(std::string path);

// True when standard output is a terminal (a console window on Windows) that
// a person watches, not a pipe or a file.
bool is_output_terminal();

// Asks the system to start writing what `file` holds to disk now, without
// waiting, so that flush_to_disk at the end has little left to do. Does
// nothing where the system has no such call; what fails here, flush_to_disk
// reports.
void start_writeback(FILE* file);

// Prepares the console for the run's output: on Windows the UTF-8 output code
// page, and standard output and error written byte for byte. A console that
// refuses a change keeps its setting: the text is then only less readable.
void set_up_console();

// Gives the console back as set_up_console found it.
void restore_console();

// `name` as it should be shown on the console: UTF-8 text.
std::string to_console_text(std::string name);

// Waits for the user to press a key before the console window closes: the
// command interpreter's "PAUSE" on Windows, a prompt and Enter elsewhere.
// Does nothing when standard input is not a terminal.
void wait_for_key(std::ostream& out);

// From now on Ctrl+C, Ctrl+Break, closing the console window and termination
// requests call `on_interrupt` (which must only set a flag) instead of ending
// the program at once. One the system will not let the program catch keeps
// ending it, as before.
void catch_interrupts(void (*on_interrupt)());

// Ends catch_interrupts, giving each interrupt back the handling it had
// before. Where the system ends the program right after an interrupt (a
// closed console window), that happens only now, so the run can finish
// removing its temporary file and writing its last messages first.
void release_interrupts();
