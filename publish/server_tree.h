// Reading the update server's tree, ROOT/game_data: its current version and
// its version folders, as every command of the publisher finds them.
#pragma once

#include <string>
#include <vector>

#include "version_text.h"

// The start of the temporary folders that `add` fills under game_data before
// renaming one into place.
extern const char kPublishTempPrefix[];

// The permission bits of every file published: readable by the web server,
// whoever owns the files.
extern const int kPublishedFileMode;

// The permission bits of every folder published: open to the web server too.
extern const int kPublishedFolderMode;

// The name inside the folder of version `hundredths` of `path`, a path below
// the server base in that folder: "1.02/1.02_index.txt" gives "1.02_index.txt".
std::string get_name_in_version_folder(std::string path, long long hundredths);

// The folder that the server publishes under `root`: "ROOT/game_data".
std::string get_game_data_dir(std::string root);

// The server's current version under `root`, read the way the updater reads it.
version_status read_current_version(std::string root);

// The folders under ROOT/game_data that matter to the tree's checks.
struct version_folders {
  std::vector<long long> versions;     // folders named by a version's folder text, lowest first
  std::vector<std::string> leftovers;  // names of the temporary folders of interrupted adds
  std::string error;                   // why game_data or a folder in it cannot be read, or ""
};

// The version folders and leftovers under ROOT/game_data.
version_folders list_version_folders(std::string root);
