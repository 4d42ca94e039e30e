// A version's snapshot: every file an installation at that version holds
// from the updates, with the latest version that wrote it, so that a player
// far behind fetches each file once and a damaged installation can be told
// from a whole one. Free of I/O.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "layout.h"
#include "version_index.h"

// One file of the installation as the snapshot vouches for it.
struct snapshot_entry {
  std::string sha256;        // 64 lower-case hex digits
  long long size = 0;
  long long hundredths = 0;  // the latest version that wrote it
  std::string server_path;   // below that version's folder, unescaped, e.g. "Songs/A/A.mp3"
  std::string install_path;  // below the installation's root, with "/", e.g. "Songs/P/A/A.mp3"
};

struct version_snapshot {
  long long hundredths = 0;
  std::map<std::string, snapshot_entry> entries;  // by installation path
};

struct snapshot_parse {
  bool ok = false;
  version_snapshot snapshot;
  std::string error;  // why the text is not a snapshot
};

// The snapshot's name below the server base: "1.02/1.02_snapshot.txt".
std::string get_snapshot_path(long long hundredths);

// The signature's name beside it: "1.02/1.02_snapshot.txt.minisig".
std::string get_snapshot_signature_path(long long hundredths);

// Reads a snapshot: "snapshot 1.02", then lines of "SHA256 SIZE FOLDER
// SERVER_PATH<TAB>INSTALL_PATH", each ending in a line feed; no installation
// path twice, no version above the snapshot's own.
snapshot_parse parse_snapshot(std::string text);

// The text parse_snapshot reads back as `snapshot`, lines in the order of
// their installation paths.
std::string format_snapshot(version_snapshot snapshot);

// The installation path of a local path (relative to the updater's folder,
// the installation's way); empty for a path map_local_path refuses or one
// that stays inside the updater's own folder, whose name the server cannot know.
std::string get_install_path(std::string local_file);

// The local path, relative to the updater's folder, of an installation path.
std::string get_local_path_of(std::string install_path);

// One manifest of a version, as its body.
struct version_manifest {
  category_info category;
  std::string body;
};

// The files version `hundredths` writes, in the order the updater writes
// them: every file of every entry of the `manifests` that count, that
// `files` (the version folder's index) lists and whose local path is safe.
// Each entry's hash and size are the index's.
std::vector<snapshot_entry> list_version_writes(long long hundredths,
                                                std::vector<version_manifest> manifests,
                                                version_index files);

// `previous` with `writes` of version `hundredths` laid over it, a later
// write of a path winning.
version_snapshot advance_snapshot(version_snapshot previous, long long hundredths,
                                  std::vector<snapshot_entry> writes);

// The entry for `install_path`, or nullptr when the snapshot does not name it.
const snapshot_entry* find_snapshot_entry(const version_snapshot& snapshot,
                                          std::string install_path);
