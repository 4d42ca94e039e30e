// The files of the server's snapshot in an installation: which of them are
// not whole, and fetching those again from the versions that wrote them.
// Verify and install share it.
#pragma once

#include <string>
#include <vector>

#include "category_run.h"
#include "result.h"
#include "snapshot_plan.h"

// The checks whose file is not what the snapshot says, in order, read on
// several threads with the live status line; fails when the player stopped
// the check. Unsafe checks are named in warnings and left out.
result<std::vector<planned_check>> find_damaged(const update_target& target,
                                                const std::vector<planned_check>& checks);

// What fetching files again came to.
struct refetch_report {
  std::vector<std::string> arrived;   // install paths as the console shows them, in order
  std::vector<std::string> failures;  // "PATH could not be VERB: why", in order
  fault_remedy remedy = fault_remedy::run_again;  // the operator's when any failure is
};

// Fetches each of `damaged` again, whole, with the live status line; `verb`
// ("repaired", "installed") words the failures.
refetch_report fetch_again(const update_target& target, const std::vector<planned_check>& damaged,
                           std::string verb);
