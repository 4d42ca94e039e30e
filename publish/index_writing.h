// Writing the indexes of the server tree's version folders: into the folder
// of a version that add is filling, and those a tree made before indexes lacks
// (the index command).
#pragma once

#include <string>

#include "result.h"
#include "version_records.h"

// The index of `folder`, the folder of version `hundredths`, written into it
// as a new file; with `secret_key` (empty: none) signed there too. For add,
// before the folder is renamed into place. Returns "PATH: why", empty on
// success.
[[nodiscard]] std::string write_index_into(std::string folder, long long hundredths,
                                           std::string secret_key);

// The indexes that the version folders of ROOT/game_data, from the lowest
// present up to the current one, lack; with `signing`, also the signatures
// of indexes there without one, for each that matches its folder (an index
// with a signature is left alone). Reads the tree and writes nothing. Fails
// when the current version or the version folders cannot be read.
result<record_plan> plan_missing_indexes(std::string root, bool signing);

// Plans the missing indexes (and with `secret_key`, signatures; empty: none)
// and places them: each written in one rename, minisign run once for all,
// nothing written when it fails.
[[nodiscard]] index_run write_missing_indexes(std::string root, std::string secret_key);
