// Telling whether an installed file is the one expected, reading it in
// pieces and never more of it than the expected size.
#pragma once

#include <string>

enum class file_state { whole, missing, other_size, other_content };

// What the file `path` is against the `size` bytes with SHA-256 `sha256` it
// should hold; a file that cannot be opened counts as missing. Reading stops
// as soon as the file proves longer than `size`.
file_state check_installed_file(std::string path, std::string sha256, long long size);
