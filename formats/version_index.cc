/*
 * Reads and writes a version's index. parse_version_index checks the heading with
 * parse_listing_heading. It splits each later line at its first two spaces, checks hash and size
 * with parse_hash_and_size, and stops at the first error, naming its line. format_version_index
 * sorts by path, so its text reads back unchanged. find_index_entry and list_patches look up the
 * parsed map, the latter scanning the key range that patch names share.
 */
#include "version_index.h"

#include "patch_path.h"

#include <algorithm>

#include "layout.h"
#include "listing_lines.h"
#include "text.h"
#include "version_text.h"

namespace {

const char kIndexSuffix[] = "_index.txt";

}  // namespace

std::string get_index_path(long long hundredths) {
  // to_str gives the short folder form: 110 gives "1.1/1.1_index.txt".
  return to_str(hundredths) + "/" + to_str(hundredths) + kIndexSuffix;
}

std::string get_signature_path(long long hundredths) {
  return get_signature_beside(get_index_path(hundredths));
}

index_parse parse_version_index(std::string text) {
  index_parse parsed;
  // Checked before splitting, because split_lines would otherwise accept text whose last line
  // lacks its line feed.
  if (text.empty() || text.back() != '\n') {
    parsed.error = "the index does not end in a line feed";
    return parsed;
  }
  std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    int line_number = static_cast<int>(i) + 1;
    std::string where = "line " + std::to_string(line_number) + " of the index";
    if (line_number == 1) {
      version_status version = parse_listing_heading(line, "version");
      if (!version.ok) {
        parsed.error = where + " " + version.error;
        return parsed;
      }
      parsed.index.hundredths = version.hundredths;
      continue;
    }
    // Only the first two spaces divide the line, so the path may hold spaces ("others_files/read
    // me.txt").
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    // One space or none, including an empty line, leaves no second space.
    if (second == std::string::npos) {
      parsed.error = where + " is not a hash, a size and a path";
      return parsed;
    }
    index_entry entry;
    entry.path = line.substr(second + 1);
    result<hash_and_size> listed =
        parse_hash_and_size(line.substr(0, first), line.substr(first + 1, second - first - 1));
    if (!listed.ok()) {
      parsed.error = where + " " + listed.error;
      return parsed;
    }
    entry.sha256 = listed.value.sha256;
    entry.size = listed.value.size;
    if (entry.path.empty()) {
      parsed.error = where + " names no path";
      return parsed;
    }
    // emplace keeps the first entry, and a repeated path stops the parse.
    if (!parsed.index.entries.emplace(entry.path, entry).second) {
      parsed.error = where + " names a path twice";
      return parsed;
    }
  }
  parsed.ok = true;
  return parsed;
}

std::string format_version_index(long long hundredths, std::vector<index_entry> entries) {
  // Sorting by path matches the map's order, so parsing and reformatting give the same text.
  std::sort(entries.begin(), entries.end(),
            [](const index_entry& a, const index_entry& b) { return a.path < b.path; });
  std::string text = "version " + format_version(hundredths) + "\n";
  for (const index_entry& entry : entries)
    text += entry.sha256 + " " + std::to_string(entry.size) + " " + entry.path + "\n";
  return text;
}

const index_entry* find_index_entry(const version_index& index, std::string path) {
  auto found = index.entries.find(path);
  return found == index.entries.end() ? nullptr : &found->second;
}

std::vector<listed_patch> list_patches(const version_index& index, std::string path) {
  std::vector<listed_patch> patches;
  // Every patch of `path` lies below this prefix, next to each other in the map.
  const std::string prefix = std::string(kPatchFolder) + "/" + path + ".";
  // lower_bound finds the first key not below the prefix; the loop ends at the first key that does
  // not start with it.
  for (auto it = index.entries.lower_bound(prefix);
       it != index.entries.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    result<patch_target> target = parse_patch_path(it->first);
    // A key under the prefix can belong to a longer file name that begins with `path` and a dot,
    // so the parsed file path must equal `path`.
    if (target.ok() && target.value.file_path == path)
      patches.push_back({it->second, target.value.base_sha256});
  }
  return patches;
}
