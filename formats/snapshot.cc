#include "snapshot.h"

#include <algorithm>

#include "layout.h"
#include "listing_lines.h"
#include "local_path.h"
#include "manifest.h"
#include "text.h"
#include "version_text.h"

namespace {

const char kSnapshotSuffix[] = "_snapshot.txt";
const char kRootPrefix[] = "../";

// The version whose folder text is exactly `text`.
version_status parse_folder_text(std::string text) {
  version_status version = parse_version_text(text);
  if (version.ok && to_str(version.hundredths) != text) {
    version.ok = false;
    version.error = "\"" + text + "\" is not a version's folder text";
  }
  return version;
}

// Reads one line after the first into `*entry`. Returns why not, or "".
std::string parse_snapshot_line(std::string line, long long hundredths, snapshot_entry* entry) {
  size_t first = line.find(' ');
  size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
  size_t tab = third == std::string::npos ? third : line.find('\t', third + 1);
  if (tab == std::string::npos)
    return "is not a hash, a size, a version folder and two paths split by a tab";
  version_status origin = parse_folder_text(line.substr(second + 1, third - second - 1));
  entry->server_path = line.substr(third + 1, tab - third - 1);
  entry->install_path = line.substr(tab + 1);
  std::string why = parse_hash_and_size(line.substr(0, first), line.substr(first + 1, second - first - 1),
                                        &entry->sha256, &entry->size);
  if (!why.empty()) return why;
  if (!origin.ok) return "names no version folder";
  if (origin.hundredths > hundredths) return "names a version above the snapshot's";
  entry->hundredths = origin.hundredths;
  if (entry->server_path.empty()) return "names no path on the server";
  if (entry->install_path.empty() || get_install_path(kRootPrefix + entry->install_path) !=
                                         entry->install_path)
    return "names no installation path in its plain form";
  return "";
}

}  // namespace

std::string get_snapshot_path(long long hundredths) {
  return to_str(hundredths) + "/" + to_str(hundredths) + kSnapshotSuffix;
}

std::string get_snapshot_signature_path(long long hundredths) {
  return get_signature_beside(get_snapshot_path(hundredths));
}

snapshot_parse parse_snapshot(std::string text) {
  snapshot_parse result;
  if (text.empty() || text.back() != '\n') {
    result.error = "the snapshot does not end in a line feed";
    return result;
  }
  std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string where = "line " + std::to_string(i + 1) + " of the snapshot";
    if (i == 0) {
      version_status version = parse_listing_heading(line, "snapshot");
      if (!version.ok) {
        result.error = where + " " + version.error;
        return result;
      }
      result.snapshot.hundredths = version.hundredths;
      continue;
    }
    snapshot_entry entry;
    std::string why = parse_snapshot_line(line, result.snapshot.hundredths, &entry);
    if (!why.empty()) {
      result.error = where + " " + why;
      return result;
    }
    if (!result.snapshot.entries.emplace(entry.install_path, entry).second) {
      result.error = where + " names an installation path twice";
      return result;
    }
  }
  result.ok = true;
  return result;
}

std::string format_snapshot(version_snapshot snapshot) {
  std::string text = "snapshot " + format_version(snapshot.hundredths) + "\n";
  for (const auto& [path, entry] : snapshot.entries)
    text += entry.sha256 + " " + std::to_string(entry.size) + " " + to_str(entry.hundredths) +
            " " + entry.server_path + "\t" + path + "\n";
  return text;
}

std::string get_install_path(std::string local_file) {
  local_path_result mapped = map_local_path(local_file);
  if (!mapped.safe || mapped.path.compare(0, sizeof kRootPrefix - 1, kRootPrefix) != 0) return "";
  return mapped.path.substr(sizeof kRootPrefix - 1);
}

std::string get_local_path_of(std::string install_path) { return kRootPrefix + install_path; }

std::vector<snapshot_entry> list_version_writes(long long hundredths,
                                                std::vector<version_manifest> manifests,
                                                version_index files) {
  std::vector<snapshot_entry> writes;
  for (const version_manifest& manifest : manifests) {
    const category_info& category = manifest.category;
    if (!manifest_counts(category.kind, manifest.body)) continue;
    for (const manifest_entry& entry :
         parse_manifest(category.kind, manifest.body, category.fixed_name).entries) {
      for (const std::string& kind : category.file_kinds) {
        snapshot_entry write;
        write.hundredths = hundredths;
        write.server_path = get_server_file_path(category, entry, kind).substr(1);
        write.install_path = get_install_path(get_local_file(category, entry, kind));
        const index_entry* listed = find_index_entry(files, write.server_path);
        if (!listed || write.install_path.empty()) continue;
        write.sha256 = listed->sha256;
        write.size = listed->size;
        writes.push_back(write);
      }
    }
  }
  return writes;
}

version_snapshot advance_snapshot(version_snapshot previous, long long hundredths,
                                  std::vector<snapshot_entry> writes) {
  previous.hundredths = hundredths;
  for (const snapshot_entry& write : writes) previous.entries[write.install_path] = write;
  return previous;
}

const snapshot_entry* find_snapshot_entry(const version_snapshot& snapshot,
                                          std::string install_path) {
  auto found = snapshot.entries.find(install_path);
  return found == snapshot.entries.end() ? nullptr : &found->second;
}
