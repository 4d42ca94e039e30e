// The names of the files the updater keeps beside a target while it writes
// it: temporaries (".NAME.part-" and six letters or digits) and partial
// downloads (".NAME.resume-" and 12 hex digits). Free of I/O.
#pragma once

#include <string>

// How many bytes longer the name of a temporary or of a partial download is
// than its target's, at the most: ".NAME.resume-" and 12 hex digits.
extern const size_t kTempNameExtraBytes;

// The folder part of `path` ("/" separators): "." when it has none.
std::string get_parent_folder(std::string path);

// The last component of `path`.
std::string get_base_name(std::string path);

// What the name of a temporary for `target` begins with: ".NAME.part-".
std::string get_temp_prefix(std::string target);

// True when `name` has the form of the updater's temporaries, ".NAME.part-"
// and six letters or digits.
bool is_temp_name(std::string name);

// Where a download into `target` of the content with the SHA-256 `sha256`
// keeps what has arrived, so that a later try, in this run or the next, asks
// only for the rest: ".NAME.resume-" and the hash's first 12 hex digits,
// beside `target`.
std::string get_partial_path(std::string target, std::string sha256);

// True when `name` has the form of a partial download's name.
bool is_partial_name(std::string name);

// What the name of a running program moved aside by an update begins with:
// ".NAME.old-" for the program `target`.
std::string get_old_program_prefix(std::string target);

// True when `name` is that of the program `program_name` moved aside:
// ".NAME.old-" and six letters or digits.
bool is_old_program_name(std::string name, std::string program_name);
