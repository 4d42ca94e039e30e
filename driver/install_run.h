// Installing the game from nothing: every file of the server's snapshot
// fetched into the installation folder, and only then the version record.
#pragma once

#include "category_run.h"

// Installs the game into the folder above target.work_dir from the signed
// snapshot of the server's version: says what it will fetch and where,
// stops before the first file when the disk lacks the room, fetches each
// file that is not already there whole (once, from the version that last
// wrote it), and writes the version record when every file is in place.
// Files the snapshot does not name are never touched. Returns the exit
// status: 0 installed, 1 not (the reason is on target.err).
int install_game(update_target target);

// What a plain run on a folder without a version record adds to its error.
extern const char kInstallHint[];
