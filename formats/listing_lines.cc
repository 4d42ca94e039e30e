/*
 * Parses the pieces shared by a version's index and its snapshot: the heading that names the
 * version, and the hash and size that begin each entry line.
 */
#include "listing_lines.h"

#include <algorithm>
#include <charconv>

#include "text.h"

// Because the number must read back through format_version, the text has to be exact: "1.1" is
// refused and "1.10" passes. std::min keeps substr from throwing when the line is shorter than the
// prefix.
version_status parse_listing_heading(std::string line, std::string word) {
  std::string prefix = word + " ";
  std::string number = line.substr(std::min(line.size(), prefix.size()));
  version_status version = parse_version_text(number);
  if (line.compare(0, prefix.size(), prefix) != 0 || !version.ok ||
      format_version(version.hundredths) != number) {
    version.ok = false;
    version.error = "is not \"" + word + "\" and a version with two decimals";
  }
  return version;
}

result<hash_and_size> parse_hash_and_size(std::string hash, std::string size) {
  if (hash.size() != 64 || !is_lower_hex(hash))
    return fail("does not begin with a SHA-256 in lower-case hex");
  long long bytes = 0;
  // from_chars must consume the whole size, so trailing bytes or a '+' fail. A '-' still parses,
  // hence the check for bytes < 0.
  auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), bytes);
  if (error != std::errc() || end != size.data() + size.size() || size.empty() || bytes < 0)
    return fail("has no size in bytes");
  return hash_and_size{hash, bytes};
}
