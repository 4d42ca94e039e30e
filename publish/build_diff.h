// Comparing two whole builds of the game, each laid out as an installation:
// the files players lack after the older one (new, or with other bytes),
// which `add --since` publishes the way a staging folder's are, and the files
// only the older one has, which players keep (an update removes nothing).
#pragma once

#include <string>
#include <vector>

#include "staging.h"

// The folder below the installation's root where players keep the updater,
// which ships through a staging folder of its own, never with a build.
extern const char kUpdaterFolder[];

// One file of a build.
struct build_file {
  std::string path;    // below the build's root, with "/"
  long long size = 0;
  std::string sha256;  // 64 lower-case hex digits
};

// A build's files, or why it cannot be compared.
struct build_listing {
  std::vector<build_file> files;      // in the order of their paths
  std::vector<std::string> folders;   // below the build's root, with "/", sorted
  std::vector<std::string> problems;  // "PATH: why"
};

// The paths of a build that never count, below its root with "/": the
// installed version record, which only the updater writes, and the
// updater's own folder.
std::vector<std::string> list_build_left_out();

// Lists and hashes every file of the build `build_dir` but those left out.
build_listing list_build(std::string build_dir);

// What the newer of two builds brings.
struct build_changes {
  std::vector<build_file> changed;  // the newer build's files that are new or whose bytes changed
  std::vector<std::string> removed;  // paths only the older build has
};

// Compares `older` with `newer` by path, size and SHA-256. Free of I/O.
build_changes compare_builds(std::vector<build_file> older, std::vector<build_file> newer);

// What `add BUILD --since OLD_BUILD` publishes.
struct build_scan {
  staging_scan scan;                 // the changed files of BUILD, sorted as a staging folder's
  std::vector<std::string> removed;  // paths only OLD_BUILD has, for a warning
};

// Lists both builds, compares them and scans BUILD's changed files as
// scan_staging scans a staging folder; refuses, besides what that refuses, a
// build that cannot be listed, a top folder of BUILD that is a category's
// folder misspelt, and a BUILD that brings nothing new or changed.
build_scan scan_build_changes(std::string build_dir, std::string old_build_dir);
