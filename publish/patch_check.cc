#include "patch_check.h"

#include <set>

#include "local_path.h"
#include "patch_path.h"
#include "snapshot.h"
#include "content_hash.h"
#include "file_patch.h"
#include "snapshot_files.h"
#include "system_calls.h"

namespace {

// The files version `hundredths` in `folder` writes, by the SHA-256s of
// `files`: the writes of an empty snapshot advanced by that version alone.
std::vector<snapshot_entry> list_folder_writes(std::string folder, long long hundredths,
                                               std::vector<index_entry> files) {
  folder_listing listing;
  listing.files = files;
  std::vector<snapshot_entry> writes;
  // Manifests that cannot be read are check's to report, folder by folder.
  for (const auto& [install_path, write] :
       advance_from_folder(version_snapshot{}, folder, hundredths, listing).snapshot.entries)
    writes.push_back(write);
  return writes;
}

// The newest copy in `copies` with the SHA-256 `sha256` that is still in
// the tree, or nullptr.
const written_copy* find_base(const std::vector<written_copy>& copies, std::string sha256) {
  for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy)
    if (copy->sha256 == sha256 && look_for_path(copy->file).value) return &*copy;
  return nullptr;
}

// Why the patch `patch_file` does not remake `target` from `base_file`;
// empty when it does. The result is hashed as it streams, never written.
std::string check_remade(std::string base_file, std::string patch_file, index_entry target) {
  content_hasher hasher = start_hash();
  long long made = 0;
  std::string why = apply_patch_file(base_file, patch_file, target.size,
                                     [&](const char* data, size_t size) -> std::string {
                                       add_to_hash(hasher, data, size);
                                       made += static_cast<long long>(size);
                                       return "";
                                     });
  if (!why.empty()) return "does not remake \"" + target.path + "\" from " + base_file + ": " + why;
  result<std::string> hashed = finish_hash(hasher);
  if (!hashed.ok()) return "its result cannot be hashed: " + hashed.error;
  if (made != target.size || hashed.value != target.sha256)
    return "does not remake \"" + target.path + "\" from " + base_file +
           ": the result differs from the index's line for it";
  return "";
}

}  // namespace

written_copies add_written_copies(written_copies copies, std::string folder,
                                  long long hundredths, std::vector<index_entry> files) {
  for (const snapshot_entry& write : list_folder_writes(folder, hundredths, files))
    copies.by_install_path[write.install_path].push_back(
        {hundredths, write.sha256, join_path(folder, write.server_path)});
  return copies;
}

patches_checked check_version_patches(written_copies earlier, std::string folder,
                                      long long hundredths, version_index index,
                                      folder_listing listing) {
  patches_checked checked;
  std::set<std::string> present;
  for (const index_entry& file : listing.files) present.insert(file.path);
  std::vector<index_entry> listed;
  for (const auto& [path, entry] : index.entries) listed.push_back(entry);
  std::map<std::string, std::string> installed;  // installation paths by server path
  for (const snapshot_entry& write : list_folder_writes(folder, hundredths, listed))
    installed[write.server_path] = write.install_path;

  for (const index_entry& entry : listed) {
    result<patch_target> patch = parse_patch_path(entry.path);
    // A patch the folder lacks is told missing by the index's check.
    if (!patch.ok() || !present.count(entry.path)) continue;
    std::string file_path = patch.value.file_path;
    const index_entry* target = find_index_entry(index, file_path);
    auto install = installed.find(file_path);
    if (!target) {
      checked.problems.push_back(
          {entry.path, "is a patch of \"" + file_path + "\", which the index does not list"});
      continue;
    }
    if (install == installed.end()) {
      checked.problems.push_back({entry.path, "is a patch of \"" + file_path +
                                                  "\", which no manifest of this version names"});
      continue;
    }
    const written_copy* base =
        find_base(earlier.by_install_path[install->second], patch.value.base_sha256);
    if (!base) {
      checked.problems.push_back(
          {entry.path, "its base, a copy of \"" + install->second + "\" with the SHA-256 " +
                           patch.value.base_sha256 +
                           ", is in no earlier version folder of the tree"});
      continue;
    }
    std::string why = check_remade(base->file, join_path(folder, entry.path), *target);
    if (why.empty())
      ++checked.applied;
    else
      checked.problems.push_back({entry.path, why});
  }
  return checked;
}
