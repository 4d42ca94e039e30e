#include "index_files.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "layout.h"
#include "snapshot.h"
#include "temp_names.h"
#include "version_text.h"
#include "content_hash.h"
#include "server_tree.h"
#include "system_calls.h"

namespace fs = std::filesystem;

namespace {

// The signature's name inside the version's folder.
std::string get_signature_name(long long hundredths) {
  return get_name_in_version_folder(get_signature_path(hundredths), hundredths);
}

// A temporary that replace_file_text left beside the index or its signature
// when it was stopped; the next write of either removes it.
bool is_index_temp(std::string name, long long hundredths) {
  return is_temp_name(name) && name.rfind("." + get_index_name(hundredths) + ".", 0) == 0;
}

// The index, the snapshot, their signatures and temporaries: the files
// that vouch for a version folder rather than belong to it.
bool is_version_record(std::string name, long long hundredths) {
  std::string snapshot = get_name_in_version_folder(get_snapshot_path(hundredths), hundredths);
  return name == get_index_name(hundredths) || name == get_signature_name(hundredths) ||
         is_index_temp(name, hundredths) || name == snapshot ||
         name == get_name_in_version_folder(get_snapshot_signature_path(hundredths), hundredths) ||
         (is_temp_name(name) && name.rfind("." + snapshot + ".", 0) == 0);
}

}  // namespace

std::string get_index_name(long long hundredths) {
  return get_name_in_version_folder(get_index_path(hundredths), hundredths);
}

folder_listing list_version_files(std::string folder, long long hundredths) {
  folder_listing listing;
  std::string why = walk_below(folder, [&](const walked_path& found) {
    std::string relative = found.relative;
    result<fs::file_status> status = read_status(found.path);
    if (!found.own_type.ok() || !status.ok()) {
      std::string why = found.own_type.ok() ? status.error : found.own_type.error;
      listing.problems.push_back({relative, "cannot be read: " + why});
      return walk_step::go_on;
    }
    bool is_link = found.own_type.value == fs::file_type::symlink;
    if (fs::is_directory(status.value)) {
      // The web server may follow it, but the index would have to list
      // another folder's files as this one's.
      if (is_link)
        listing.problems.push_back({relative, "is a link to a folder; put the folder there"});
      return walk_step::go_on;
    }
    if (!fs::is_regular_file(status.value)) {
      bool leads_nowhere = is_link && !fs::exists(status.value);
      listing.problems.push_back({relative, leads_nowhere ? "is a link to nothing" : "is not a file"});
      return walk_step::go_on;
    }
    if (found.depth == 0 && is_version_record(relative, hundredths)) return walk_step::go_on;
    if (relative.find('\n') != std::string::npos) {
      listing.problems.push_back(
          {relative, "its name holds a line feed, which no index line carries"});
      return walk_step::go_on;
    }
    result<file_hash> hashed = hash_file(found.path);
    if (!hashed.ok()) {
      listing.problems.push_back({relative, "cannot be read"});
      return walk_step::go_on;
    }
    listing.files.push_back({hashed.value.sha256, hashed.value.size, relative});
    return walk_step::go_on;
  });
  if (!why.empty()) listing.problems.push_back({"", "cannot be read: " + why});
  // In the order of their paths, so that reports read the same on every run.
  std::sort(listing.files.begin(), listing.files.end(),
            [](const index_entry& a, const index_entry& b) { return a.path < b.path; });
  std::sort(listing.problems.begin(), listing.problems.end(),
            [](const folder_problem& a, const folder_problem& b) { return a.path < b.path; });
  return listing;
}

std::vector<folder_problem> compare_index(version_index index, long long hundredths,
                                          folder_listing listing) {
  std::vector<folder_problem> found = listing.problems;
  if (index.hundredths != hundredths)
    found.push_back({get_index_name(hundredths),
                     "begins with \"version " + format_version(index.hundredths) +
                         "\", but it lies in the folder of version " + format_version(hundredths)});
  // A file that could not be read is there; saying it is missing would mislead.
  std::set<std::string> present;
  for (const folder_problem& problem : listing.problems) present.insert(problem.path);
  for (const index_entry& file : listing.files) {
    present.insert(file.path);
    const index_entry* listed = find_index_entry(index, file.path);
    if (!listed)
      found.push_back({file.path, "is not listed in the index, so the updater never fetches it"});
    else if (listed->size != file.size)
      found.push_back({file.path, "holds " + std::to_string(file.size) + " bytes, the index says " +
                                      std::to_string(listed->size) +
                                      ", so the updater refuses it"});
    else if (listed->sha256 != file.sha256)
      found.push_back(
          {file.path, "does not match its SHA-256 in the index, so the updater refuses it"});
  }
  for (const auto& [path, entry] : index.entries)
    if (!present.count(path)) found.push_back({path, "is listed in the index but missing"});
  return found;
}
