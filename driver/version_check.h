// What vouches for a version before anything of it is written: its index,
// and with the operator's key built in, the index's signature.
#pragma once

#include <memory>
#include <string>

#include "category_run.h"
#include "snapshot.h"
#include "version_index.h"

struct version_check {
  bool failed = false;
  std::string error;                           // why the version cannot be applied
  std::shared_ptr<const version_index> index;  // empty: the version has none
};

// Fetches and checks the index of version `hundredths`. With `public_key`
// (minisign's base64 text; empty: none) the index and its signature must be
// there and the signature must be by that key; without, an index that is
// there is used, and a version without one is applied as before. In both
// cases an index must be well formed and name the version it belongs to.
version_check check_version(long long hundredths, update_target target, std::string public_key);

struct snapshot_check {
  bool failed = false;
  std::string error;                                 // why the snapshot cannot be used
  std::shared_ptr<const version_snapshot> snapshot;  // empty: the server publishes none
};

// Fetches and checks the snapshot of version `hundredths`, the server's
// current one. A server without one is fine; one that is there must, with
// `public_key` (empty: none), carry a signature by that key, and must be well
// formed and name that version.
snapshot_check check_snapshot(long long hundredths, update_target target, std::string public_key);
