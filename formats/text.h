// Text operations every layer shares. Free of I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The pieces of `str` between occurrences of `pattern`; at least one piece.
std::vector<std::string> split(std::string str, std::string pattern);

// `s` with every occurrence of `x` replaced by `y` (`x` must not be empty).
std::string replace(std::string s, std::string x, std::string y);

// The lines of `text`: the pieces between line feeds, where a final line feed
// ends the last line instead of starting an empty one. Carriage returns stay.
std::vector<std::string> split_lines(std::string text);

// `bytes` as hex digits, two for each byte, in lower case or in upper case.
std::string encode_hex(std::string bytes, bool upper_case = false);

// `count` files in words: "1 file", "3 files".
std::string count_files(size_t count);

// `bytes` in words: "1 byte", "1200 bytes".
std::string count_bytes(std::uint64_t bytes);

// True when `text` holds only the digits 0-9 and the letters a-f.
bool is_lower_hex(std::string text);
