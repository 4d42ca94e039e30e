/*
 * Builds the trees that the push tests push, and takes snapshots of what a push may touch.
 * make_tree publishes with add_files, which stages each name with the content "content of NAME" in
 * a scratch folder and hands it to add_version. read_states underlies read_contents,
 * describe_folder, expect_same_tree and list_changed, so all of them compare the same relative
 * paths.
 */
#include "push_test_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "publish_command.h"
#include "publish_version.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

void add_files(std::string root, std::vector<std::string> names) {
  std::string staging = make_temp_dir();
  for (const std::string& name : names) write_file(staging + "/" + name, "content of " + name);
  publish_result result = add_version(root, staging, "");
  EXPECT_TRUE(result.ok) << testing::PrintToString(result.problems);
  remove_tree(staging);
}

std::string make_tree() {
  std::string root = make_temp_dir();
  EXPECT_TRUE(init_tree(root, 100).ok);
  // Each add_files call publishes one version on top of the initial tree.
  add_files(root, {"Songs/Pack A/Song One/Song One.mp3", "CDTitles/Logo.png", "Data/readme.txt"});
  add_files(root, {"Program/Korvanth.exe", "Themes/Velmoor/metrics.ini"});
  return root;
}

std::map<std::string, entry_state> read_states(std::string dir) {
  std::map<std::string, entry_state> states;
  if (!path_exists(dir)) return states;
  for (const auto& walk : fs::recursive_directory_iterator(dir)) {
    struct stat info;
    // lstat, not stat: a symbolic link is recorded as itself rather than as what it points to.
    if (lstat(walk.path().c_str(), &info) != 0) ADD_FAILURE() << walk.path();
    entry_state state;
    state.folder = S_ISDIR(info.st_mode);
    if (!state.folder) state.content = read_file(walk.path().string());
    state.inode = info.st_ino;
    // Seconds and nanoseconds are folded into one count, so a rewrite within the same second still
    // differs.
    state.mtime_ns = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    state.mode = info.st_mode & 07777;
    states[fs::relative(walk.path(), dir).string()] = state;
  }
  return states;
}

std::map<std::string, std::string> read_contents(std::string dir) {
  std::map<std::string, std::string> contents;
  for (const auto& [path, state] : read_states(dir))
    if (!state.folder) contents[path] = state.content;
  return contents;
}

std::string describe_folder(std::string root, std::string version) {
  size_t files = 0;
  size_t bytes = 0;
  // Sums file sizes only: files of 10 and 5 bytes give "  1.01/: 2 files, 15 bytes".
  for (const auto& [path, content] : read_contents(root + "/game_data/" + version)) {
    ++files;
    bytes += content.size();
  }
  return "  " + version + "/: " + std::to_string(files) + " files, " + std::to_string(bytes) +
         " bytes\n";
}

void expect_same_tree(std::string root, std::string dest) {
  // Only files are compared by content; folders on DEST are held just to mode 0755 below.
  EXPECT_EQ(read_contents(dest + "/game_data"), read_contents(root + "/game_data"));
  for (const auto& [path, state] : read_states(dest + "/game_data"))
    EXPECT_EQ(state.mode, state.folder ? 0755u : 0644u) << path;
}

std::vector<std::string> list_changed(std::map<std::string, entry_state> before, std::string dir) {
  std::vector<std::string> changed;
  std::map<std::string, entry_state> after = read_states(dir);
  for (const auto& [path, state] : before)
    if (after.count(path) == 0 || !(after[path] == state)) changed.push_back(path);
  return changed;
}

