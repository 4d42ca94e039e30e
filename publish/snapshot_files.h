// The snapshots of the server tree's versions: what an installation at each
// version holds, computed from the version folders' manifests and files,
// written (signed or not) by add and index and compared by check.
#pragma once

#include <string>
#include <vector>

#include "result.h"
#include "snapshot.h"
#include "index_files.h"
#include "version_records.h"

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

// The snapshot in the folder of version `hundredths` under ROOT/game_data;
// fails when there is none, or it cannot be read or is of another version.
result<version_snapshot> read_tree_snapshot(std::string root, long long hundredths);

// The snapshots of every version folder from the lowest present up to
// `last`, computed from the folders, lowest first; they end before a missing
// folder, and each carries the problems of its folder and those below it (a
// snapshot with problems is not to be trusted).
std::vector<snapshot_build> build_every_snapshot(std::string root, long long last);

// Writes `snapshot` into `folder`, the folder of its version, as a new file.
// Returns "PATH: why", empty on success.
[[nodiscard]] std::string write_snapshot_into(std::string folder, version_snapshot snapshot);

// The snapshots that the version folders of ROOT/game_data, from the lowest
// present up to the current one, lack, computed from the manifests and files
// of all of them; with `signing`, also the signatures of snapshots there
// without one, for each that equals the one computed (a snapshot with a
// signature is left alone). Reads the tree and writes nothing. Fails when
// the current version cannot be read.
result<record_plan> plan_missing_snapshots(std::string root, bool signing);

// Plans the missing snapshots (and with `secret_key`, signatures; empty:
// none) and places them: each written in one rename, minisign run once for
// all, nothing written when it fails.
[[nodiscard]] index_run write_missing_snapshots(std::string root, std::string secret_key);

// What differs between `found`, the snapshot read from the folder of version
// `hundredths`, and `expected`, the one computed from the tree: its version
// line, lines missing, lines no version wrote, and each line's origin, path,
// size and hash. Free of I/O.
std::vector<folder_problem> compare_snapshot(version_snapshot found, long long hundredths,
                                             version_snapshot expected);
