/*
 * Test helpers for scratch folders and files. make_temp_dir makes a fresh folder under the system
 * temp folder. The other helpers write files and their parent folders, read files (giving a marker
 * instead of failing), list or dump whole trees to compare them, and build byte strings fixed by a
 * seed.
 */
#include "temp_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

std::string make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "korvanth-test-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so the pattern must be a writable buffer.
  // On success it returns that same buffer.
  char* made = mkdtemp(&pattern[0]);
  // Aborting stops the whole test binary at once rather than handing back an unusable path.
  if (!made) std::abort();
  // mkdtemp creates the folder with mode 0700. Widening it to 0755 lets other users enter the
  // folder and read it.
  chmod(made, 0755);
  return made;
}

void remove_tree(std::string path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void write_file(std::string path, std::string content) {
  fs::path target(path);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(std::string path) {
  std::ifstream in(path, std::ios::binary);
  // Callers compare against this exact marker, so a real file whose content is that text looks
  // missing to them.
  if (!in) return "<missing>";
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool path_exists(std::string path) {
  std::error_code ignored;
  // symlink_status counts a dangling symlink as existing. Any error gives false.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::string read_tree(std::string root) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    text += entry.path().string() + "\n" +
            (entry.is_regular_file() ? read_file(entry.path().string()) + "\n" : "");
  return text;
}

std::string list_files(std::string root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), root).string());
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const auto& name : names) listing += name + "\n";
  return listing;
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // Each byte keeps the low 8 bits of one generator output, so the same size and seed always give
  // the same string.
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}
