/*
 * Lists a build folder's files with their SHA-256 and size, and compares two builds by path to
 * find files that are new or changed and files that were removed. scan_build_changes lists both
 * builds, stops on any problem with either of them or with the top folders, and otherwise hands
 * only the changed files to scan_staged_paths.
 */
#include "build_diff.h"

#include <map>

#include "content_hash.h"
#include "layout.h"
#include "local_path.h"
#include "snapshot.h"
#include "publish_guards.h"

const char kUpdaterFolder[] = "Updater";

std::vector<std::string> list_build_left_out() {
  return {get_install_path(kVersionRecordPath), kUpdaterFolder};
}

build_listing list_build(std::string build_dir) {
  build_listing listing;
  folder_walk walk = walk_folder(build_dir, list_build_left_out());
  listing.folders = walk.folders;
  listing.problems = walk.problems;
  for (const walked_file& walked : walk.files) {
    build_file file;
    file.path = walked.path;
    result<file_hash> hashed = hash_file(join_path(build_dir, walked.path));
    if (!hashed.ok()) {
      listing.problems.push_back(join_path(build_dir, walked.path) + ": cannot be read");
      // An unreadable file becomes a problem and is left out of files, so a caller must check
      // problems before trusting the list.
      continue;
    }
    file.sha256 = hashed.value.sha256;
    file.size = hashed.value.size;
    listing.files.push_back(file);
  }
  return listing;
}

build_changes compare_builds(std::vector<build_file> older, std::vector<build_file> newer) {
  build_changes changes;
  std::map<std::string, build_file> before;
  // A path listed twice keeps its last entry.
  for (const build_file& file : older) before[file.path] = file;
  for (const build_file& file : newer) {
    auto found = before.find(file.path);
    if (found == before.end() || found->second.size != file.size ||
        found->second.sha256 != file.sha256)
      changes.changed.push_back(file);
    // Erasing matched paths leaves in before only those the newer build lacks; they become
    // removed, in the map's sorted path order.
    if (found != before.end()) before.erase(found);
  }
  for (const auto& [path, file] : before) changes.removed.push_back(path);
  return changes;
}

build_scan scan_build_changes(std::string build_dir, std::string old_build_dir) {
  build_scan result;
  result.scan.folder = build_dir;
  build_listing newer = list_build(build_dir);
  build_listing older = list_build(old_build_dir);
  std::vector<std::string>& problems = result.scan.problems;
  problems = newer.problems;
  problems.insert(problems.end(), older.problems.begin(), older.problems.end());
  // Every top folder, changed files or not: one misspelt folder stays wrong in every build.
  std::vector<std::string> misnamed = check_top_folders(build_dir, newer.folders);
  problems.insert(problems.end(), misnamed.begin(), misnamed.end());
  // Any problem in either build or in its folder names ends the scan before comparing, with
  // nothing removed.
  if (!problems.empty()) return result;
  build_changes changes = compare_builds(older.files, newer.files);
  result.removed = changes.removed;
  if (changes.changed.empty()) {
    problems.push_back(build_dir + ": nothing new: every file in it is in " + old_build_dir +
                       " with the same bytes; publish a build that differs from the one " +
                       "players have");
    return result;
  }
  folder_walk changed;
  for (const build_file& file : changes.changed) changed.files.push_back({file.path, file.size});
  // Replaces the whole scan, folder included, with one over only the changed files; problems had
  // to be empty to reach here.
  result.scan = scan_staged_paths(build_dir, changed);
  return result;
}
