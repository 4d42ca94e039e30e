/*
 * Small string helpers shared by the parsers and formatters: splitting on a pattern, splitting
 * into lines, replacing, hex encoding and checking, and counts in words.
 */
#include "text.h"

// Neighbouring patterns give empty pieces: "a\n" split on "\n" gives {"a", ""}, and an empty
// string gives one empty piece.
std::vector<std::string> split(std::string str, std::string pattern) {
  std::vector<std::string> resultados;
  size_t posInit = 0;
  for (;;) {
    size_t posFound = str.find(pattern, posInit);
    resultados.push_back(str.substr(posInit, posFound == std::string::npos
                                                 ? std::string::npos
                                                 : posFound - posInit));
    if (posFound == std::string::npos) return resultados;
    // Continue after the whole pattern, so a multi-character pattern is not matched inside itself.
    posInit = posFound + pattern.size();
  }
}

std::string replace(std::string s, std::string x, std::string y) {
  // Searching on from the replacement keeps a `y` that holds `x` from looping.
  for (size_t pos = s.find(x); pos != std::string::npos; pos = s.find(x, pos + y.size()))
    s.replace(pos, x.size(), y);
  return s;
}

std::vector<std::string> split_lines(std::string text) {
  std::vector<std::string> lines = split(text, "\n");
  // split always returns at least one piece, so back() has an element. "" gives no lines, and
  // "a\n\n" gives {"a", ""}.
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

std::string encode_hex(std::string bytes, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first: the byte 0x3c becomes "3c".
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

bool is_lower_hex(std::string text) {
  // Empty text passes, having no bad character.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string count_files(size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string count_bytes(std::uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}
