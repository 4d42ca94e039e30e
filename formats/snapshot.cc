/*
 * Reads and writes a snapshot. A snapshot is one "snapshot X.XX" heading, then one line per
 * installed file with its hash, size, origin version folder, server path and installation path,
 * keyed by installation path. list_version_writes turns one version's manifests and index into
 * entries. advance_snapshot lays these over the previous snapshot, where a later write to the same
 * path replaces the earlier one. Installation paths are kept relative to the installation root;
 * get_install_path and get_local_path_of convert between them and paths relative to the updater's
 * folder.
 */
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
// Mapped paths under the installation root begin with this prefix, and sizeof minus one is its
// three bytes.
const char kRootPrefix[] = "../";

// The version whose folder text is exactly `text`.
version_status parse_folder_text(std::string text) {
  // The text must read back through to_str, so "1.1" passes and "1.10" is refused.
  version_status version = parse_version_text(text);
  if (version.ok && to_str(version.hundredths) != text) {
    version.ok = false;
    version.error = "\"" + text + "\" is not a version's folder text";
  }
  return version;
}

// The entry that one line after the first gives; fails saying why it gives
// none.
result<snapshot_entry> parse_snapshot_line(std::string line, long long hundredths) {
  // The format is "HASH SIZE FOLDER SERVER\tINSTALL". Only the first three spaces split fields, so
  // the server path may hold spaces, and everything after the tab is the installation path.
  size_t first = line.find(' ');
  size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
  size_t tab = third == std::string::npos ? third : line.find('\t', third + 1);
  if (tab == std::string::npos)
    return fail("is not a hash, a size, a version folder and two paths split by a tab");
  version_status origin = parse_folder_text(line.substr(second + 1, third - second - 1));
  snapshot_entry entry;
  entry.server_path = line.substr(third + 1, tab - third - 1);
  entry.install_path = line.substr(tab + 1);
  result<hash_and_size> listed =
      parse_hash_and_size(line.substr(0, first), line.substr(first + 1, second - first - 1));
  if (!listed.ok()) return fail(listed.error);
  entry.sha256 = listed.value.sha256;
  entry.size = listed.value.size;
  if (!origin.ok) return fail("names no version folder");
  // An entry may come from this version or an earlier one, never a later one.
  if (origin.hundredths > hundredths) return fail("names a version above the snapshot's");
  entry.hundredths = origin.hundredths;
  if (entry.server_path.empty()) return fail("names no path on the server");
  // The check maps "../" + path and compares the result with the path. Only the plain form
  // survives unchanged, so backslashes, doubled slashes, "." and ".." components are refused. For
  // example, "Songs/A.mp3" passes, while "Songs\A.mp3" maps to "Songs/A.mp3" and is refused.
  if (entry.install_path.empty() ||
      get_install_path(kRootPrefix + entry.install_path) != entry.install_path)
    return fail("names no installation path in its plain form");
  return entry;
}

}  // namespace

// For example, 110 gives "1.1/1.1_snapshot.txt".
std::string get_snapshot_path(long long hundredths) {
  return to_str(hundredths) + "/" + to_str(hundredths) + kSnapshotSuffix;
}

std::string get_snapshot_signature_path(long long hundredths) {
  return get_signature_beside(get_snapshot_path(hundredths));
}

snapshot_parse parse_snapshot(std::string text) {
  snapshot_parse parsed;
  // A missing final line feed is taken as a cut-short file.
  if (text.empty() || text.back() != '\n') {
    parsed.error = "the snapshot does not end in a line feed";
    return parsed;
  }
  std::vector<std::string> lines = split_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::string where = "line " + std::to_string(i + 1) + " of the snapshot";
    if (i == 0) {
      // The heading needs two decimals, while entry lines use folder text.
      version_status version = parse_listing_heading(line, "snapshot");
      if (!version.ok) {
        parsed.error = where + " " + version.error;
        return parsed;
      }
      parsed.snapshot.hundredths = version.hundredths;
      continue;
    }
    result<snapshot_entry> entry = parse_snapshot_line(line, parsed.snapshot.hundredths);
    if (!entry.ok()) {
      parsed.error = where + " " + entry.error;
      return parsed;
    }
    // emplace leaves an existing key alone and reports false, which detects a duplicate.
    if (!parsed.snapshot.entries.emplace(entry.value.install_path, entry.value).second) {
      parsed.error = where + " names an installation path twice";
      return parsed;
    }
  }
  parsed.ok = true;
  return parsed;
}

std::string format_snapshot(version_snapshot snapshot) {
  // The heading and origin use the same forms that parse_snapshot requires.
  std::string text = "snapshot " + format_version(snapshot.hundredths) + "\n";
  for (const auto& [path, entry] : snapshot.entries)
    text += entry.sha256 + " " + std::to_string(entry.size) + " " + to_str(entry.hundredths) +
            " " + entry.server_path + "\t" + path + "\n";
  return text;
}

std::string get_install_path(std::string local_file) {
  result<std::string> mapped = map_local_path(local_file);
  // A file outside the root fails here. For example, "notes.txt" maps with no "../" and gives "".
  // "..\Songs\A.mp3" gives "Songs/A.mp3".
  if (!mapped.ok() || mapped.value.compare(0, sizeof kRootPrefix - 1, kRootPrefix) != 0) return "";
  return mapped.value.substr(sizeof kRootPrefix - 1);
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
        // The first byte of the server file path is dropped, so the result matches the index's
        // keys.
        write.server_path = get_server_file_path(category, entry, kind).substr(1);
        write.install_path = get_install_path(get_local_file(category, entry, kind));
        const index_entry* listed = find_index_entry(files, write.server_path);
        // A file missing from the index, or one with no installation path, is skipped rather than
        // failing the version.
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
  // An entry not written in this version keeps its older origin.
  for (const snapshot_entry& write : writes) previous.entries[write.install_path] = write;
  return previous;
}

const snapshot_entry* find_snapshot_entry(const version_snapshot& snapshot,
                                          std::string install_path) {
  // The pointer points into `snapshot` and is valid only while that entry exists.
  auto found = snapshot.entries.find(install_path);
  return found == snapshot.entries.end() ? nullptr : &found->second;
}
