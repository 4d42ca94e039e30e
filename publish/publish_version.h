// Publishing on the update server's tree: starting it, and adding the next
// version so that a player sees either the old state or the whole new version.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "result.h"
#include "staging.h"
#include "version_patches.h"

// How an init or an add ended.
struct publish_result {
  publish_result() = default;  // failed, for no reason yet
  // A refusal or failure saying `failed.why`, "PATH: why".
  publish_result(failure failed) : problems{std::move(failed.why)} {}

  bool ok = false;
  long long hundredths = 0;           // the version now current, when ok
  std::vector<std::string> problems;  // "PATH: why" when refused or failed
  std::vector<std::string> warnings;  // "PATH: why" of what was passed over, when ok
};

// Creates ROOT/game_data and its current-version file at `hundredths`, e.g.
// "1.00". Refuses when game_data already exists.
[[nodiscard]] publish_result init_tree(std::string root, long long hundredths);

// How an add signs, and which of its guards the operator set aside.
struct publish_options {
  std::string secret_key;         // minisign's secret key file; empty: the version goes unsigned
  bool unsigned_allowed = false;  // unsigned although the tree's versions are signed
  bool new_key_allowed = false;   // signed with another key than the tree's latest signature's
  int patch_bases = kDefaultPatchBases;  // distinct earlier copies a file is patched from; 0: none
};

// Publishes `scan` as the version after the current one: its files, the
// manifests of the categories it brings, the patches of its files from
// earlier copies (write_version_patches, with the options' number of bases),
// its index and its snapshot go into a temporary folder, where minisign signs the index and the snapshot with
// the options' secret key (none: they go unsigned); that folder is renamed
// into place before the current-version file is replaced. Refuses, writing
// nothing: a scan with problems, a secret key that cannot be read, a version
// folder that already exists, and what the guards refuse (publish_guards.h):
// nothing new against the current version's snapshot, an unsigned version on
// a signed tree, a key other than the tree's latest. Once they pass, prints
// on `out` what the version brings, by category, before it writes. On any
// failure, a failed signing included, the tree is left as it was.
[[nodiscard]] publish_result publish_staged(std::string root, staging_scan scan,
                                            publish_options options, std::ostream& out);

// Scans `staging_dir` and publishes it as the next version, signed with
// `secret_key` unless that is empty, every guard kept; prints nothing.
[[nodiscard]] publish_result add_version(std::string root, std::string staging_dir,
                                         std::string secret_key);
