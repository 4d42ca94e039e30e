// What the version's index and its snapshot share: a first line that names
// the version, and lines that begin with a SHA-256 and a size. Free of I/O.
#pragma once

#include <string>

#include "result.h"
#include "version_text.h"

// The version that `line` names as `word` (e.g. "version"), a space and the
// version with two decimals; fails, saying what the line should be,
// otherwise.
version_status parse_listing_heading(std::string line, std::string word);

// A line's SHA-256 and size.
struct hash_and_size {
  std::string sha256;  // 64 lower-case hex digits
  long long size = 0;  // bytes
};

// Reads `hash` (64 lower-case hex digits) and `size` (bytes); fails saying
// what is wrong.
result<hash_and_size> parse_hash_and_size(std::string hash, std::string size);
