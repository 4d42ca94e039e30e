/*
 * Builds and recognises the hidden names the updater keeps beside a target: temporaries, partial
 * downloads and programs moved aside. Each name is a dot, the target's base name, a mark and a
 * fixed-length suffix. has_marked_form checks that shape with a suffix checker chosen for the
 * kind. The builders produce prefixes or, for partial downloads, a full path beside the target.
 */
#include "temp_names.h"

#include <cstring>

#include "text.h"

namespace {

const char kTempMark[] = ".part-";
// Also the suffix length of a moved-aside program's name.
const size_t kTempSuffixBytes = 6;
const char kPartialMark[] = ".resume-";
const size_t kPartialSuffixBytes = 12;
const char kOldProgramMark[] = ".old-";

// True when `name` is "." + a name + `mark` + `suffix_bytes` characters that
// `allowed` accepts.
bool has_marked_form(const std::string& name, const char* mark, size_t suffix_bytes,
                     bool (*allowed)(const std::string&)) {
  size_t mark_bytes = std::strlen(mark);
  // rfind judges the last mark, so ".a.part-b.part-Zz9Zz9" is a temporary of ".a.part-b".
  // Requiring at >= 2 leaves room for the dot and at least one name character: "..part-abcdef" has
  // its mark at 1 and fails.
  size_t at = name.rfind(mark);
  if (name.size() < 2 + mark_bytes + suffix_bytes || name[0] != '.' || at == std::string::npos ||
      at < 2 || name.size() - at - mark_bytes != suffix_bytes)
    return false;
  return allowed(name.substr(at + mark_bytes));
}

bool is_letters_or_digits(const std::string& text) {
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool is_hex(const std::string& text) { return is_lower_hex(text); }

}  // namespace

// A dot, ".resume-" without its terminating NUL, and 12 digits: 1 + 8 + 12 = 21. That is longer
// than a temporary's 1 + 6 + 6 = 13.
const size_t kTempNameExtraBytes = 1 + (sizeof kPartialMark - 1) + kPartialSuffixBytes;

std::string get_parent_folder(std::string path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/x" keeps the root as its folder instead of yielding an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string get_base_name(std::string path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string get_temp_prefix(std::string target) {
  return "." + get_base_name(target) + kTempMark;
}

bool is_temp_name(std::string name) {
  return has_marked_form(name, kTempMark, kTempSuffixBytes, is_letters_or_digits);
}

bool is_partial_name(std::string name) {
  return has_marked_form(name, kPartialMark, kPartialSuffixBytes, is_hex);
}

std::string get_partial_path(std::string target, std::string sha256) {
  // Unlike the prefix builders, this keeps the folder, so a bare name "x" gives "./.x.resume-...".
  return get_parent_folder(target) + "/." + get_base_name(target) + kPartialMark +
         sha256.substr(0, kPartialSuffixBytes);
}

std::string get_old_program_prefix(std::string target) {
  return "." + get_base_name(target) + kOldProgramMark;
}

bool is_old_program_name(std::string name, std::string program_name) {
  std::string prefix = get_old_program_prefix(program_name);
  // Pinned to one program: the prefix comes from `program_name`'s base name, so another program's
  // moved-aside file does not match.
  return name.size() == prefix.size() + kTempSuffixBytes && name.compare(0, prefix.size(), prefix) == 0 &&
         is_letters_or_digits(name.substr(prefix.size()));
}
