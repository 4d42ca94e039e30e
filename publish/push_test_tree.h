// What the push tests share: trees published with add, the command run as
// the operator runs it, and the state of every file a push may touch.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tool_run.h"


// Publishes the next version of `root` with a file of each of `names`.
void add_files(std::string root, std::vector<std::string> names);

// A fresh tree at 1.02 that add wrote.
std::string make_tree();

// One file or folder below a tree as a push may leave it.
struct entry_state {
  std::string content;  // of a file; "" for a folder
  bool folder = false;
  ino_t inode = 0;
  long long mtime_ns = 0;
  mode_t mode = 0;
  bool operator==(const entry_state& o) const {
    return content == o.content && folder == o.folder && inode == o.inode &&
           mtime_ns == o.mtime_ns && mode == o.mode;
  }
};

// Everything below `dir`, by relative path; empty when `dir` is missing.
std::map<std::string, entry_state> read_states(std::string dir);

// The content of every file below `dir`, byte for byte, by relative path.
std::map<std::string, std::string> read_contents(std::string dir);

// The line a push writes for copying the whole folder of `version` of
// `root`: "  1.01/: 8 files, 1061 bytes".
std::string describe_folder(std::string root, std::string version);

// Expects DEST/game_data to hold every file of ROOT/game_data, byte for
// byte, and nothing more, every one readable by the web server.
void expect_same_tree(std::string root, std::string dest);

// The paths of `before` whose state below `dir` is another now.
std::vector<std::string> list_changed(std::map<std::string, entry_state> before, std::string dir);
