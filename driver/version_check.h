// What vouches for a version before anything of it is written: its index,
// and with the operator's key built in, the index's signature.
#pragma once

#include <memory>
#include <string>

#include "category_run.h"
#include "snapshot.h"
#include "version_index.h"

// Ok when the version can be applied; otherwise why not.
struct version_check : mendable_result {
  using mendable_result::mendable_result;
  std::shared_ptr<const version_index> index;  // empty: the version has none
  bool index_absent = false;                   // the server answered that it has no index
};

// Fetches and checks the index of version `hundredths`. With `public_key`
// (minisign's base64 text; empty: none) the index and its signature must be
// there and the signature must be by that key; without, an index that is
// there is used, and a version without one is applied as before. In both
// cases an index must be well formed and name the version it belongs to.
version_check check_version(long long hundredths, update_target target, std::string public_key);

// Whether the server publishes indexes; not ok when it could not be asked.
struct index_presence : mendable_result {
  using mendable_result::mendable_result;
  bool present = false;
};

// Whether the server publishes indexes, as far as the index of version
// `installed` tells: it does when that index is there.
index_presence ask_publishes_indexes(long long installed, update_target target);

// What `check` of version `hundredths`, whose index is absent, comes to on
// a server that publishes indexes (`publishes_indexes`): then the version is
// not wholly on the server yet, since its index goes up with its files.
version_check judge_absent_index(version_check check, long long hundredths,
                                 update_target target, bool publishes_indexes);

// Ok when the snapshot can be used or the server publishes none.
struct snapshot_check : mendable_result {
  using mendable_result::mendable_result;
  std::shared_ptr<const version_snapshot> snapshot;  // empty: the server publishes none
};

// Fetches and checks the snapshot of version `hundredths`, the server's
// current one. A server without one is fine; one that is there must, with
// `public_key` (empty: none), carry a signature by that key, and must be well
// formed and name that version.
snapshot_check check_snapshot(long long hundredths, update_target target, std::string public_key);
