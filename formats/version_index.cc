#include "version_index.h"

#include <algorithm>

#include "layout.h"
#include "listing_lines.h"
#include "text.h"
#include "version_text.h"

namespace {

const char kIndexSuffix[] = "_index.txt";

}  // namespace

std::string get_index_path(long long hundredths) {
  return to_str(hundredths) + "/" + to_str(hundredths) + kIndexSuffix;
}

std::string get_signature_path(long long hundredths) {
  return get_signature_beside(get_index_path(hundredths));
}

index_parse parse_version_index(std::string text) {
  index_parse result;
  if (text.empty() || text.back() != '\n') {
    result.error = "the index does not end in a line feed";
    return result;
  }
  std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    int line_number = static_cast<int>(i) + 1;
    std::string where = "line " + std::to_string(line_number) + " of the index";
    if (line_number == 1) {
      version_status version = parse_listing_heading(line, "version");
      if (!version.ok) {
        result.error = where + " " + version.error;
        return result;
      }
      result.index.hundredths = version.hundredths;
      continue;
    }
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) {
      result.error = where + " is not a hash, a size and a path";
      return result;
    }
    index_entry entry;
    entry.path = line.substr(second + 1);
    std::string why = parse_hash_and_size(line.substr(0, first), line.substr(first + 1, second - first - 1),
                                          &entry.sha256, &entry.size);
    if (!why.empty()) {
      result.error = where + " " + why;
      return result;
    }
    if (entry.path.empty()) {
      result.error = where + " names no path";
      return result;
    }
    if (!result.index.entries.emplace(entry.path, entry).second) {
      result.error = where + " names a path twice";
      return result;
    }
  }
  result.ok = true;
  return result;
}

std::string format_version_index(long long hundredths, std::vector<index_entry> entries) {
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
