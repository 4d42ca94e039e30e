// Publishing on the update server's tree: starting it, and adding the next
// version so that a player sees either the old state or the whole new version.
#pragma once

#include <string>
#include <vector>

#include "version_text.h"
#include "staging.h"

// The start of the temporary folders that `add` fills under game_data before
// renaming one into place.
extern const char kPublishTempPrefix[];

// The permission bits of every file published: readable by the web server,
// whoever owns the files.
extern const int kPublishedFileMode;

// How an init or an add ended.
struct publish_result {
  bool ok = false;
  long long hundredths = 0;           // the version now current, when ok
  std::vector<std::string> problems;  // "PATH: why" when refused or failed
};

// The folder that the server publishes under `root`: "ROOT/game_data".
std::string get_game_data_dir(std::string root);

// The server's current version under `root`, read the way the updater reads it.
version_status read_current_version(std::string root);

// The folders under ROOT/game_data that matter to the tree's checks.
struct version_folders {
  std::vector<long long> versions;     // folders named by a version's folder text, lowest first
  std::vector<std::string> leftovers;  // names of the temporary folders of interrupted adds
  std::string error;                   // why game_data cannot be read, or ""
};

// The version folders and leftovers under ROOT/game_data.
version_folders list_version_folders(std::string root);

// The whole content of the file `path` into `*text`; false when it cannot be read.
bool read_whole_file(std::string path, std::string* text);

// Creates ROOT/game_data and its current-version file at `hundredths`, e.g.
// "1.00". Refuses when game_data already exists.
publish_result init_tree(std::string root, long long hundredths);

// Publishes `scan` as the version after the current one: its files, the
// manifests of the categories it brings and its index go into a temporary
// folder, where minisign signs the index with `secret_key` (empty: the index
// goes unsigned); that folder is renamed into place before the
// current-version file is replaced. Refuses a scan with problems, a secret key
// that cannot be read and a version folder that already exists; on any
// failure, a failed signing included, the tree is left as it was.
publish_result publish_staged(std::string root, staging_scan scan, std::string secret_key);

// Scans `staging_dir` and publishes it as the next version, signed with
// `secret_key` unless that is empty.
publish_result add_version(std::string root, std::string staging_dir, std::string secret_key);
