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

namespace {

// The version file is tiny; anything longer is no version file of ours.
const std::streamsize kVersionFileLimit = 4096;

}  // namespace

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
    std::error_code type_error;
    if (name.rfind(kPublishTempPrefix, 0) == 0)
      found.leftovers.push_back(name);
    else if (walk->is_directory(type_error) && version.ok && to_str(version.hundredths) == name)
      found.versions.push_back(version.hundredths);
  }
  if (error) found.error = game_data + ": cannot be read: " + error.message();
  std::sort(found.versions.begin(), found.versions.end());
  std::sort(found.leftovers.begin(), found.leftovers.end());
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
