// Publishing on the update server's tree: starting it, and adding the next
// version so that a player sees either the old state or the whole new version.
#pragma once

#include <string>
#include <vector>

#include "staging.h"

// How an init or an add ended.
struct publish_result {
  bool ok = false;
  long long hundredths = 0;           // the version now current, when ok
  std::vector<std::string> problems;  // "PATH: why" when refused or failed
};

// Creates ROOT/game_data and its current-version file at `hundredths`, e.g.
// "1.00". Refuses when game_data already exists.
[[nodiscard]] publish_result init_tree(std::string root, long long hundredths);

// Publishes `scan` as the version after the current one: its files, the
// manifests of the categories it brings and its index go into a temporary
// folder, where minisign signs the index with `secret_key` (empty: the index
// goes unsigned); that folder is renamed into place before the
// current-version file is replaced. Refuses a scan with problems, a secret key
// that cannot be read and a version folder that already exists; on any
// failure, a failed signing included, the tree is left as it was.
[[nodiscard]] publish_result publish_staged(std::string root, staging_scan scan,
                                            std::string secret_key);

// Scans `staging_dir` and publishes it as the next version, signed with
// `secret_key` unless that is empty.
[[nodiscard]] publish_result add_version(std::string root, std::string staging_dir,
                                         std::string secret_key);
