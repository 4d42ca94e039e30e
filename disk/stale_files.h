// Readying a target's folder before a download writes into it: its folders
// made, and what an earlier run that ended early left beside it removed.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

// The folders a run has already swept, so that each is swept once and the
// run's own files in it are never touched. One for each run.
struct stale_sweep {
  std::mutex mutex;
  std::set<std::string> temps_cleared;
  std::set<std::string> partials_judged;
};

// Removes, the first time this sweep sees the folder of `target`, the
// temporaries that a run which ended early (killed, power cut) left there,
// and, with `keep`, the partial downloads there that are not in it (paths as
// get_partial_path gives them); nothing else. Returns why some could not be
// removed, empty when all were or there were none.
[[nodiscard]] std::string sweep_stale_files(stale_sweep* sweep, std::string target,
                                            const std::set<std::string>* keep);

// Makes `folders`, outermost first, then sweeps the folder of `target` as
// sweep_stale_files does. A folder that cannot be made is passed over: the
// write into it fails later, naming the file and the reason. Returns what
// the sweep could not remove, empty when nothing is left.
[[nodiscard]] std::string prepare_target(stale_sweep* sweep, std::vector<std::string> folders,
                                         std::string target, const std::set<std::string>& keep);
