/*
 * Reads and writes manifest bodies of three kinds. A flag is a single "1", a name list has one
 * name per line, and a pair list has a name line followed by its partner line.
 * split_manifest_lines tolerates a byte-order mark, CRLF endings and blank lines, and
 * format_manifest writes what parse_manifest reads back.
 */
#include "manifest.h"

#include "diagnostics.h"
#include "error_page.h"
#include "text.h"

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

// A flag counts only for the exact body "1", so a "1" followed by a line feed does not count.
bool manifest_counts(manifest_kind kind, std::string body) {
  if (kind == manifest_kind::flag) return body == "1";
  return !body.empty() && !looks_like_error_page(body);
}

std::vector<std::string> split_manifest_lines(std::string body) {
  if (has_byte_order_mark(body)) body.erase(0, 3);
  std::vector<std::string> lines;
  for (std::string line : split_lines(body)) {
    // Only one carriage return is dropped, so "a\r\r" keeps "a\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

parsed_manifest parse_manifest(manifest_kind kind, std::string body, std::string fixed_name) {
  parsed_manifest manifest;
  std::vector<std::string> arreglo = split_manifest_lines(body);
  switch (kind) {
    case manifest_kind::flag:
      manifest.entries.push_back({fixed_name, ""});
      break;
    case manifest_kind::name_list:
      for (const std::string& name : arreglo) manifest.entries.push_back({name, ""});
      break;
    case manifest_kind::pair_list:
      // The i + 1 bound stops at the last full pair. For example, three lines give one entry plus
      // a warning.
      for (size_t i = 0; i + 1 < arreglo.size(); i += 2)
        manifest.entries.push_back({arreglo[i], arreglo[i + 1]});
      if (arreglo.size() % 2 == 1)
        manifest.warnings.push_back("the last line \"" + show_name(arreglo.back()) +
                                    "\" has no partner line and was ignored");
      break;
  }
  return manifest;
}

std::string format_manifest(manifest_kind kind, std::vector<manifest_entry> entries) {
  if (kind == manifest_kind::flag) return "1";
  std::string body;
  for (const manifest_entry& entry : entries) {
    body += entry.name + "\n";
    if (kind == manifest_kind::pair_list) body += entry.second + "\n";
  }
  return body;
}

// A text shorter than three bytes compares unequal, so it has no mark.
bool has_byte_order_mark(std::string text) { return text.compare(0, 3, kByteOrderMark) == 0; }
