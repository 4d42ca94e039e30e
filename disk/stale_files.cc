/*
 * Removes leftovers of an earlier unfinished run from a target's folder, doing each kind of sweep
 * at most once per folder for a given stale_sweep. The mutex guards only the bookkeeping sets; the
 * listing and removals run outside it, and a caller that loses the race for a folder returns at
 * once. prepare_target makes the folders first, then sweeps with a keep set.
 */
#include "stale_files.h"

#include "platform.h"
#include "temp_names.h"

std::string sweep_stale_files(stale_sweep* sweep, std::string target,
                              const std::set<std::string>* keep) {
  std::string folder = get_parent_folder(target);
  bool temps = false, partials = false;
  {
    std::lock_guard<std::mutex> lock(sweep->mutex);
    // insert(...).second is true only for the first call with this folder, so later calls skip the
    // temporaries the run itself made there.
    temps = sweep->temps_cleared.insert(folder).second;
    // A null keep neither judges partials nor marks the folder, so a later call with keep still
    // judges them.
    partials = keep && sweep->partials_judged.insert(folder).second;
  }
  if (!temps && !partials) return "";
  std::string failures;
  for (const std::string& name : list_folder(folder)) {
    std::string path = folder + "/" + name;
    bool stale = (temps && is_temp_name(name)) ||
                 (partials && is_partial_name(name) && keep->count(path) == 0);
    if (!stale) continue;
    std::string error = remove_file(path);
    // Removal goes on after a failure; the reasons are joined with "; ".
    if (!error.empty()) failures += (failures.empty() ? "" : "; ") + path + ": " + error;
  }
  if (failures.empty()) return "";
  return "cannot remove what an earlier run left unfinished: " + failures;
}

std::string prepare_target(stale_sweep* sweep, std::vector<std::string> folders,
                           std::string target, const std::set<std::string>& keep) {
  for (const std::string& folder : folders) {
    // Passed over on failure: the download's own open then names the file
    // and the system's reason.
    (void)make_folder(folder);
  }
  return sweep_stale_files(sweep, target, &keep);
}
