#include "server_tree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "layout.h"
#include "local_path.h"

namespace fs = std::filesystem;

const char kPublishTempPrefix[] = ".publishing-";
const int kPublishedFileMode = 0644;
const int kPublishedFolderMode = 0755;

namespace {

// The version file is tiny; anything longer is no version file of ours.
const std::streamsize kVersionFileLimit = 4096;

}  // namespace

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
  std::string text(static_cast<size_t>(kVersionFileLimit), '\0');
  in.read(&text[0], kVersionFileLimit);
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
  std::error_code error;
  for (fs::directory_iterator walk(game_data, error), end; !error && walk != end;
       walk.increment(error)) {
    std::string name = walk->path().filename().string();
    version_status version = parse_version_text(name);
    if (name.rfind(kPublishTempPrefix, 0) == 0) {
      found.leftovers.push_back(name);
      continue;
    }
    if (!version.ok || to_str(version.hundredths) != name) continue;
    std::error_code type_error;
    bool is_folder = walk->is_directory(type_error);
    // A version folder that cannot be told from a file would go missing
    // from every check without a word.
    if (type_error && found.error.empty())
      found.error = join_path(game_data, name) + ": cannot be read: " + type_error.message();
    if (is_folder) found.versions.push_back(version.hundredths);
  }
  if (error) found.error = game_data + ": cannot be read: " + error.message();
  std::sort(found.versions.begin(), found.versions.end());
  std::sort(found.leftovers.begin(), found.leftovers.end());
  return found;
}

path_presence look_for_path(std::string path) {
  path_presence found;
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  // Absence comes with an error code too; only other errors leave it unknown.
  if (!fs::status_known(status))
    found.error = "cannot be read: " + error.message();
  else
    found.present = fs::exists(status);
  return found;
}

bool read_whole_file(std::string path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  *text = content.str();
  return !in.bad();
}
