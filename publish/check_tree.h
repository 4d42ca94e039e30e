// Checking an update server's tree the way the updater will read it.
#pragma once

#include <string>
#include <vector>

// What a check found.
struct tree_check {
  std::vector<std::string> problems;  // "PATH: problem", one a problem
  std::string summary;                // what was checked, for the closing line
};

// Checks ROOT/game_data: a readable current version; every version folder
// from the lowest present up to the current one, none above it and no
// leftover of an interrupted add; every manifest present in the format the
// publisher writes (line feeds only, a line feed after each line, no blank
// line, no byte-order mark, whole pairs, a flag of exactly "1"); names and
// local paths the updater carries unchanged; at least one file, readable by
// the web server, for every entry a manifest names; and every index present
// against its folder: its version line, every file listed, nothing listed
// that is absent, sizes and SHA-256s; every snapshot present against the
// tree: each line's hash, size and origin and every file any version up to
// it writes; and no version folder without an index above one that has an
// index, which updaters would take for an upload under way; every patch an
// index lists applied to its base and remaking the file the index lists
// (patch_check.h). With `key_file` (a minisign public key
// file; empty: none) every version folder must also have an index and a
// signature of it by that key, and every snapshot present a signature by it.
tree_check check_tree(std::string root, std::string key_file);
