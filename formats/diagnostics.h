// Warnings and errors on the error stream. Names in them come from the
// server, so they are shown in a form that cannot steer the terminal, and a
// manifest cannot flood the console with them.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

// The most bytes of one name that a warning or an error shows.
extern const size_t kShownNameBytes;

// The most warnings of one kind that one manifest writes one by one.
extern const int kWarningsOfOneKind;

// `name` as a warning or an error shows it: every control byte (0x00-0x1F,
// 0x7F, the line feed included) as "\x1b", cut after kShownNameBytes bytes
// with "..." marking the cut, never inside an escape or a UTF-8 character.
std::string show_name(std::string name);

// `text` with every control byte but the line feed written as "\x1b".
std::string escape_control_bytes(std::string text);

// Writes "warning: TEXT" and a line feed on `err`, control bytes escaped;
// `out` is flushed first so that the two streams stay in order on a console.
void write_warning(std::ostream& out, std::ostream& err, std::string text);

// Writes an empty line, "error: TEXT" and a line feed on `err`, like
// write_warning.
void write_error(std::ostream& out, std::ostream& err, std::string text);

// How many warnings of one kind a manifest has given so far.
struct warning_tally {
  int count = 0;
};

// Counts one warning and writes it while no more than kWarningsOfOneKind of
// its kind were written.
void write_tallied_warning(std::ostream& out, std::ostream& err, warning_tally* tally,
                           std::string text);

// Writes one warning saying how many of `what` (e.g. "skipped entries of
// URL") were counted but not written; nothing when none were held back.
void write_held_back(std::ostream& out, std::ostream& err, warning_tally tally, std::string what);
