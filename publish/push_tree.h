// Copying a published tree to the web server's folder with rsync, in an
// order in which no player meets a version half copied.
#pragma once

#include <ostream>
#include <string>

// What to push where.
struct push_request {
  std::string root;      // holds the published game_data
  std::string dest;      // a folder, HOST:PATH or rsync://HOST[:PORT]/MODULE/PATH that holds
                         // (or will hold) game_data
  std::string key_file;  // a minisign public key both trees are checked with; empty: none
  bool dry_run = false;  // only tell what would be copied
};

// Checks ROOT, refuses a DEST whose current version is ahead of ROOT's, then
// copies every file but game_data/actual_version.txt and, once that copy has
// succeeded, actual_version.txt; writes on `out` what it copied and the new
// current version, and checks a local DEST after. Returns why it refused
// (DEST then unchanged) or failed, or what the check of DEST found; empty
// when DEST holds ROOT's tree and is whole.
[[nodiscard]] std::string push_tree(push_request request, std::ostream& out);
