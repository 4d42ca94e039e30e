// Verify and repair: the installation checked against the snapshot of the
// server's version, and each file that differs fetched again.
#pragma once

#include <string>

#include "category_run.h"

// What `korvanth-updater --help` prints.
extern const char kUsage[];

// Checks every file the snapshot of the server's version names, below
// target.work_dir, and fetches again each one that is missing or differs
// from the version the snapshot names; files it does not name are left
// alone. Returns the exit status: 0 when every file is whole or repaired,
// or the server publishes no snapshot; 1 when a file could not be repaired
// or the check could not run (the reason is on target.err).
int verify_installation(update_target target);
