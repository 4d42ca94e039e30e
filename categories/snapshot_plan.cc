/*
 * Turns each snapshot entry into a planned check by mapping its installation path to a local path.
 * When that path maps and is short enough, it also fills in the fetch from the entry's own version
 * folder on the server, the expected hash and size, and the folders to create on the way.
 */
#include "snapshot_plan.h"

#include "local_path.h"

std::vector<planned_check> plan_snapshot_checks(const version_snapshot& snapshot,
                                                plan_place place) {
  std::vector<planned_check> checks;
  for (const auto& [install_path, entry] : snapshot.entries) {
    planned_check check;
    check.install_path = install_path;
    result<std::string> mapped = map_local_path(get_local_path_of(install_path));
    const std::string& local = mapped.value;
    // A mapping error and a length error both land in unsafe; an unsafe check keeps only its
    // installation path.
    check.unsafe = mapped.ok() ? check_path_length(place.absolute_folder, local, place.longest_path)
                               : mapped.error;
    if (check.unsafe.empty()) {
      check.fetch.url =
          place.server_base + escape_url_path(to_str(entry.hundredths) + "/" + entry.server_path);
      check.fetch.path = join_path(place.work_dir, local);
      check.fetch.expected = {true, entry.sha256, entry.size};
      check.hundredths = entry.hundredths;
      check.server_path = entry.server_path;
      // Each slash in the local path yields one folder prefix under work_dir, shortest first;
      // "../Data/a#b%.txt" gives ".." and "../Data".
      for (size_t slash = local.find('/'); slash != std::string::npos;
           slash = local.find('/', slash + 1))
        check.fetch.folders.push_back(join_path(place.work_dir, local.substr(0, slash)));
    }
    checks.push_back(check);
  }
  return checks;
}
