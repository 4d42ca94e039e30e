// The update run: compares the installed and the server version and applies
// every pending version in order.
#pragma once

#include <optional>
#include <ostream>

#include "category_run.h"
#include "version_check.h"

// What a run carries from one version to the next.
struct run_context {
  long long installed = 0;  // the version installed when the run began
  long long last = 0;       // the run's last version
  std::optional<bool> publishes_indexes;       // unknown until a version lacks an index
  std::optional<version_check> checked_ahead;  // the next version's check, once made
};

// Applies version `hundredths` of the run `run`: checks its index (or takes
// the check made ahead), asks for its manifests and the next version's index
// together, and where the remote steps can queue texts checks the next
// version at once and queues its manifests with this version's files; then
// get_songs, get_nonstops, get_onis, get_cdtitles, get_metrics,
// get_ejecutable and get_others, stopping at the first failure.
category_result get_actualization(long long hundredths, update_target target, run_context* run);

// The whole run. Returns the exit status: 0 when the game was or is now up to
// date, 1 when something failed (the reason is on target.err).
int get_total_actualization(update_target target);

// The banner printed before the run.
extern const char kBanner[];

// The last line of a run that brought the game up to the server's version.
extern const char kUpToDateNow[];

// The line on the error stream after a run that put a new updater in place.
extern const char kUpdaterUpdatedNote[];
