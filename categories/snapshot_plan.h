// What checking an installation against a snapshot involves, planned as
// data: for each file the snapshot names, where it lies and the fetch that
// would bring it back. Free of I/O and of the update run, so that any caller
// may check or fill an installation from a snapshot.
#pragma once

#include <string>
#include <vector>

#include "category_plan.h"
#include "snapshot.h"

// One installed file the snapshot vouches for.
struct planned_check {
  std::string install_path;  // below the installation's root, as the snapshot names it
  std::string unsafe;        // why it is left alone; empty when it may be checked and fetched
  fetch_request fetch;       // its local path, the address of the version that wrote it last,
                             // its size and hash, and every folder on the way to it
  long long hundredths = 0;  // the version that wrote it last
  std::string server_path;   // where it lies below that version's folder
};

// The checks of every file of `snapshot`, in the order of their installation
// paths; a path that would land outside the installation, or is too long for
// `place`, is planned as unsafe.
std::vector<planned_check> plan_snapshot_checks(const version_snapshot& snapshot, plan_place place);
