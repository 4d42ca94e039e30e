// The snapshots of the server tree's versions: what an installation at each
// version holds, computed from the version folders' manifests and files,
// written (signed or not) by add and index and compared by check.
#pragma once

#include <string>
#include <vector>

#include "index_files.h"
#include "snapshot.h"

// The name of version `hundredths`'s snapshot inside its folder: "1.02_snapshot.txt".
std::string get_snapshot_name(long long hundredths);

// A snapshot computed from the tree, or what kept it from being computed.
struct snapshot_build {
  version_snapshot snapshot;
  std::vector<std::string> problems;  // "PATH: why"; the snapshot is then not to be written
};

// `previous` advanced by version `hundredths`, whose folder is `folder`
// (under its own or a temporary name) and whose files are `listing`: the
// files its manifests name, as the updater would write them.
snapshot_build advance_from_folder(version_snapshot previous, std::string folder,
                                   long long hundredths, folder_listing listing);

// The snapshot of version `hundredths`, whose folder is in place under
// ROOT/game_data (or absent, before the tree's first version): the one in
// that folder when it is readable and of that version, otherwise computed
// from every version folder from the lowest.
snapshot_build build_version_snapshot(std::string root, long long hundredths);

// Writes `snapshot` into `folder`, the folder of its version, as a new file.
// Returns "PATH: why", empty on success.
[[nodiscard]] std::string write_snapshot_into(std::string folder, version_snapshot snapshot);

// Writes the snapshot of every version folder of ROOT/game_data, from the
// lowest present up to the current one, that has none, each in one rename,
// computed from the manifests and files of all of them. With `secret_key`
// (empty: none) signs each snapshot written, and each snapshot there already
// without a signature once it equals the one computed; minisign runs once for
// all, and when it fails nothing is written. A snapshot with a signature is
// left alone.
[[nodiscard]] index_run write_missing_snapshots(std::string root, std::string secret_key);

// What differs between `found`, the snapshot read from the folder of version
// `hundredths`, and `expected`, the one computed from the tree: its version
// line, lines missing, lines no version wrote, and each line's origin, path,
// size and hash. Free of I/O.
std::vector<folder_problem> compare_snapshot(version_snapshot found, long long hundredths,
                                             version_snapshot expected);
