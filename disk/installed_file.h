// Telling whether an installed file is the one expected, reading it in
// pieces and never more of it than the expected size.
#pragma once

#include <string>
#include <vector>

enum class file_state { whole, missing, other_size, other_content };

// What the file `path` is against the `size` bytes with SHA-256 `sha256` it
// should hold; a file that cannot be opened counts as missing. Reading stops
// as soon as the file proves longer than `size`.
file_state check_installed_file(std::string path, std::string sha256, long long size);

// What an installed file holds, where patches may remake the expected one.
struct held_copy {
  file_state state = file_state::missing;
  int base = -1;  // which of the bases the file is; -1: none
};

// check_installed_file for `path`, which also tells whether the file is one
// of `bases` (SHA-256s in lower-case hex) when it is not the one expected. A
// file with bases is read whole, once; without, as check_installed_file
// reads it.
held_copy check_held_copy(std::string path, std::string sha256, long long size,
                          std::vector<std::string> bases);
