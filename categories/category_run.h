// The seven category downloads of one version.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "fetch_types.h"
#include "layout.h"
#include "snapshot.h"
#include "version_index.h"

// What a run works on: the server, the installation and the console.
struct update_target {
  std::string server_base;    // e.g. "http://host/game_data/"
  std::string work_dir = "."; // the updater's folder; local paths start from it
  remote_steps remote;
  std::ostream* out = nullptr;  // the run's messages
  std::ostream* err = nullptr;  // warnings and errors
  bool live_status = false;     // `out` is a terminal: show a status line while files arrive
  // The version's index when it has one: only what it lists is fetched, and
  // all of that must match it.
  std::shared_ptr<const version_index> index;
  // The snapshot of the server's version when it has one: files a later
  // pending version writes again are not fetched.
  std::shared_ptr<const version_snapshot> snapshot;
  // The operator's public key (minisign's base64 text) when the updater is
  // built with one: every version must then be signed by it.
  std::string public_key;
};

// Ok when every transfer of the category arrived or was absent; otherwise
// which file failed and why, and who can mend that (run_again_later: a file
// the version's index lists is not on the server yet).
struct category_result : mendable_result {
  using mendable_result::mendable_result;
  // The latest later version to which a file of the category was left
  // unfetched, since that version writes it again; 0: none.
  long long left_to = 0;
};

// Fetches the category's manifest for the version and downloads what it names,
// with the category's messages and progress lines.
category_result run_category(category_info category, long long hundredths, update_target target);

category_result get_songs(long long hundredths, update_target target);
category_result get_nonstops(long long hundredths, update_target target);
category_result get_onis(long long hundredths, update_target target);
category_result get_cdtitles(long long hundredths, update_target target);
category_result get_metrics(long long hundredths, update_target target);
category_result get_ejecutable(long long hundredths, update_target target);
category_result get_others(long long hundredths, update_target target);
