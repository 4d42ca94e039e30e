// What vouches for a version before anything of it is written: its index,
// and with the operator's key built in, the index's signature.
#pragma once

#include <memory>
#include <string>

#include "category_run.h"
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
