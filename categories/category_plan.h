// What a category fetches for one version, planned as data from its manifest:
// which entries are safe, and for each safe entry the fetches of its files.
// Free of I/O.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fetch_types.h"
#include "layout.h"
#include "snapshot.h"
#include "version_index.h"

// Where the plan's files come from and go.
struct plan_place {
  std::string server_base;      // e.g. "http://host/game_data/"
  std::string work_dir = ".";   // the updater's folder; local paths start from it
  std::string absolute_folder;  // the same, absolute, for the length of paths
  size_t longest_path = 0;      // the longest absolute path the platform opens
  // The version's index when it has one: only what it lists is fetched, and
  // each fetch must match it.
  std::shared_ptr<const version_index> index;
  // The snapshot of the server's version when it has one: a file that a
  // later version up to it writes again is superseded here.
  std::shared_ptr<const version_snapshot> snapshot;
};

// One manifest entry as planned.
struct planned_entry {
  std::string name;    // as the manifest names it, for the lists
  std::string unsafe;  // why it is skipped; empty when it is safe
  size_t first = 0;    // its first fetch in the plan
  size_t count = 0;    // how many fetches are its
};

struct category_plan {
  std::vector<planned_entry> entries;  // in manifest order
  std::vector<fetch_request> fetches;  // every file of every safe entry, in manifest order
  // By fetch: the later pending version that writes the same file, so that
  // this one counts as arrived without being asked for; 0: none.
  std::vector<long long> superseded_by;
};

// Plans the fetches of `entries`, the parsed manifest of `category` for
// version `hundredths`. An entry whose names do not stand as one name, or
// whose files would land outside the installation or on a path too long, is
// planned as unsafe with no fetch; with an index, a file it does not list is
// not fetched; with a snapshot, a file it gives to a later version is
// planned as superseded.
// The patches the index of version `hundredths` lists for its file
// `server_path`, as the fetch of that file is offered them.
std::vector<patch_offer> offer_patches(const version_index& index, std::string server_base,
                                       long long hundredths, std::string server_path);

category_plan plan_category(category_info category, long long hundredths,
                            std::vector<manifest_entry> entries, plan_place place);

// The later version to which `snapshot` (empty: none) gives the file of
// `local_file`, written by version `hundredths`; 0 when none.
long long find_superseding_version(const std::shared_ptr<const version_snapshot>& snapshot,
                                   long long hundredths, std::string local_file);

// Empty when `entry` may be installed: every name stands as one folder or
// file name and every file lands inside the installation, its path no longer
// than `place` allows; otherwise why not.
std::string check_entry(const category_info& category, const manifest_entry& entry,
                        const plan_place& place);
