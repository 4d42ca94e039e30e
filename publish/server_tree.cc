/*
 * Reads ROOT/game_data: the current version from its version file, and the names one level down
 * that are version folders or leftovers of interrupted adds. Both parse names and text with
 * parse_version_text, and every error carries the path that failed so callers can print it as it
 * is.
 */
#include "server_tree.h"

#include <algorithm>
#include <fstream>

#include "layout.h"
#include "local_path.h"
#include "system_calls.h"

const char kPublishTempPrefix[] = ".publishing-";
const int kPublishedFileMode = 0644;
const int kPublishedFolderMode = 0755;

namespace {

// The version file is tiny; anything longer is no version file of ours.
const std::streamsize kVersionFileLimit = 4096;

}  // namespace

// Drops the version's folder text and the slash after it: for 102, to_str gives "1.02" (four
// characters), so "1.02/1.02_index.txt" loses five and gives "1.02_index.txt"; `path` must start
// with that folder.
std::string get_name_in_version_folder(std::string path, long long hundredths) {
  return path.substr(to_str(hundredths).size() + 1);
}

std::string get_game_data_dir(std::string root) { return join_path(root, "game_data"); }

version_status read_current_version(std::string root) {
  std::string path = join_path(get_game_data_dir(root), kVersionFileName);
  std::ifstream in(path, std::ios::binary);
  version_status status;
  if (!in) {
    status.error = path + ": cannot be read";
    return status;
  }
  // At most 4096 bytes are read; gcount then trims the text to what the file really held.
  std::string text(static_cast<size_t>(kVersionFileLimit), '\0');
  in.read(&text[0], kVersionFileLimit);
  // bad() and not fail(): a file shorter than the limit sets failbit and eofbit, which is the
  // normal end here.
  if (in.bad()) {
    status.error = path + ": cannot be read";
    return status;
  }
  text.resize(static_cast<size_t>(in.gcount()));
  status = parse_version_text(text);
  if (!status.ok) status.error = path + ": " + status.error;
  return status;
}

version_folders list_version_folders(std::string root) {
  version_folders found;
  std::string game_data = get_game_data_dir(root);
  std::string why = walk_below(game_data, [&](const walked_path& path) {
    version_status version = parse_version_text(path.name);
    // The prefix is tested first, so a leftover's name is never taken for a version.
    if (path.name.rfind(kPublishTempPrefix, 0) == 0) {
      found.leftovers.push_back(path.name);
    } else if (version.ok && to_str(version.hundredths) == path.name) {
      // A file named like a version is not a version folder.
      result<bool> folder = is_folder(path.path);
      // A version folder that cannot be told from a file would go missing
      // from every check without a word.
      if (!folder.ok() && found.error.empty())
        found.error = join_path(game_data, path.name) + ": cannot be read: " + folder.error;
      if (folder.value) found.versions.push_back(version.hundredths);
    }
    // Only the entries directly in game_data are looked at.
    return walk_step::skip_below;
  });
  // A failed walk replaces any error about a single folder.
  if (!why.empty()) found.error = game_data + ": cannot be read: " + why;
  std::sort(found.versions.begin(), found.versions.end());
  std::sort(found.leftovers.begin(), found.leftovers.end());
  return found;
}
