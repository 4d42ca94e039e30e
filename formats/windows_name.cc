/*
 * Checks a name against two sets of rules and returns the first rule it breaks as text, or empty
 * when it passes. Each check stops at its first failing rule.
 */
#include "windows_name.h"

#include <cstring>

#include "diagnostics.h"

namespace {

// These are compared with the upper-cased stem, so "nul.txt" and "Con" are refused as well.
const char* const kDeviceNames[] = {"CON", "PRN", "AUX", "NUL"};

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Reads each byte as unsigned so that bytes of 0x80 and above, as in UTF-8 text, never count as
// control characters.
bool has_control_character(std::string text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string check_storable_name(std::string name) {
  if (name.empty()) return "the name is empty";
  if (has_control_character(name)) return "the name holds a control character";
  for (char c : name)
    if (std::strchr("<>:\"|?*\\/", c)) return std::string("Windows cannot store a name holding '") + c + "'";
  char last = name.empty() ? '\0' : name.back();
  if (last == '.' || last == ' ') return "Windows cannot store a name that ends in a dot or a space";
  // A device name stays a device whatever extension follows it.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // Only ASCII letters are upper-cased, and other bytes are kept as they are. For example, "com3
  // .txt" has the stem "com3 ", which becomes "com3" once its spaces are cut and then "COM3".
  std::string upper;
  for (char c : stem) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (const char* device : kDeviceNames)
    if (upper == device) return "Windows reserves the name " + show_name(stem) + " for a device";
  // COM and LPT are reserved only when one listed digit follows them, so "COM", "COM0" and "LPT10"
  // pass.
  for (const char* device : {"COM", "LPT"})
    for (const char* digit : {"1", "2", "3", "4", "5", "6", "7", "8", "9",
                              "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
      if (upper == std::string(device) + digit)
        return "Windows reserves the name " + stem + " for a device";
  return "";
}

// Looser than check_storable_name: it refuses only empty and dot names, control characters,
// separators and colons, so "con" and "a." pass.
std::string check_plain_name(std::string name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..") return "the name is \"" + name + "\"";
  if (has_control_character(name)) return "the name holds a control character";
  for (char c : name) {
    if (is_separator(c)) return "the name holds a path separator";
    if (c == ':') return "the name holds a colon";
  }
  return "";
}
