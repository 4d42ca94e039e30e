#include "version_patches.h"

#include <algorithm>
#include <map>
#include <set>

#include "local_path.h"
#include "patch_path.h"
#include "version_index.h"
#include "version_text.h"
#include "content_hash.h"
#include "file_patch.h"
#include "server_tree.h"
#include "snapshot_files.h"
#include "system_calls.h"

const int kDefaultPatchBases = 3;
const int kMaxPatchBases = 99;
const char kPatchesOption[] = "--patches";

namespace {

// Where the copy `copy` lies in its version folder of the tree at `root`.
std::string locate_copy(std::string root, const snapshot_entry& copy) {
  return join_path(join_path(get_game_data_dir(root), to_str(copy.hundredths)), copy.server_path);
}

// A version's index as the tree holds it.
struct known_index {
  bool there = false;
  index_parse parsed;  // when there
};

// What the walk back through the tree's versions has read so far, so that
// each snapshot and index is read (or computed) once for all files.
struct tree_history {
  std::string root;
  std::vector<long long> versions;  // the version folders present, lowest first
  std::map<long long, version_snapshot> snapshots;
  bool computed = false;  // every snapshot the folders give is in `snapshots`
  std::map<long long, known_index> indexes;
};

// The snapshot of version `hundredths`, or nullptr when it cannot be known
// (no such folder, or one its snapshot cannot be computed from). Read from
// its folder where it is there; otherwise all of them are computed from the
// folders, once.
const version_snapshot* recall_snapshot(tree_history* history, long long hundredths) {
  auto known = history->snapshots.find(hundredths);
  if (known != history->snapshots.end()) return &known->second;
  if (!std::binary_search(history->versions.begin(), history->versions.end(), hundredths))
    return nullptr;
  result<version_snapshot> read = read_tree_snapshot(history->root, hundredths);
  if (read.ok()) return &(history->snapshots[hundredths] = read.value);
  if (history->computed) return nullptr;
  history->computed = true;
  for (const snapshot_build& build : build_every_snapshot(history->root, history->versions.back()))
    if (build.problems.empty()) history->snapshots.emplace(build.snapshot.hundredths, build.snapshot);
  known = history->snapshots.find(hundredths);
  return known == history->snapshots.end() ? nullptr : &known->second;
}

// The index of version `hundredths`, read once.
known_index recall_index(tree_history* history, long long hundredths) {
  auto known = history->indexes.find(hundredths);
  if (known != history->indexes.end()) return known->second;
  known_index index;
  std::string file = join_path(get_game_data_dir(history->root), get_index_path(hundredths));
  result<bool> there = look_for_path(file);
  index.there = !there.ok() || there.value;
  if (index.there) {
    result<std::string> text = read_whole_file(file);
    index.parsed = text.ok() ? parse_version_index(text.value) : index_parse{};
    if (!text.ok()) index.parsed.error = text.error;
  }
  return history->indexes[hundredths] = index;
}

// Why the earlier copy `copy`, at `file` in its version folder, cannot be a
// base: its bytes differ from what its version's index says (or, without an
// index, the snapshot). Empty when it can.
std::string check_base(tree_history* history, snapshot_entry copy, std::string file) {
  known_index index = recall_index(history, copy.hundredths);
  if (index.there && !index.parsed.ok)
    return "its version's index cannot be read (" + index.parsed.error + ")";
  std::string vouching = index.there ? "its version's index says" : "the snapshot says";
  if (index.there) {
    const index_entry* listed = find_index_entry(index.parsed.index, copy.server_path);
    if (!listed) return "its version's index does not list it";
    if (listed->sha256 != copy.sha256 || listed->size != copy.size)
      return "its version's index and the snapshot disagree on it";
  }
  result<file_hash> hashed = hash_file(file);
  if (!hashed.ok()) return "cannot be read: " + hashed.error;
  if (hashed.value.sha256 != copy.sha256 || hashed.value.size != copy.size)
    return "its bytes differ from what " + vouching;
  return "";
}

// The earlier copies that find_bases found, and those it passed over.
struct base_search {
  std::vector<snapshot_entry> bases;  // newest first
  std::vector<std::string> warnings;  // "PATH: why"
};

// The earlier copies of `made`'s installation path to make patches from:
// up to `bases` distinct ones, newest first, starting from `published`'s
// and walking back through the versions that wrote the path.
base_search find_bases(tree_history* history, version_snapshot published, snapshot_entry made,
                       int bases) {
  base_search search;
  std::vector<snapshot_entry>& found = search.bases;
  std::set<std::string> seen = {made.sha256};
  const snapshot_entry* copy = find_snapshot_entry(published, made.install_path);
  while (copy && static_cast<int>(found.size()) < bases) {
    snapshot_entry earlier = *copy;
    if (!seen.count(earlier.sha256) && earlier.size <= kPatchLimitBytes) {
      std::string file = locate_copy(history->root, earlier);
      std::string why = check_base(history, earlier, file);
      if (why.empty()) {
        seen.insert(earlier.sha256);
        found.push_back(earlier);
      } else {
        search.warnings.push_back(file + ": " + why + ", so no patch is made from it");
      }
    }
    const version_snapshot* before = recall_snapshot(history, earlier.hundredths - 1);
    copy = before ? find_snapshot_entry(*before, made.install_path) : nullptr;
    // A snapshot that does not go back in time would walk for ever.
    if (copy && copy->hundredths >= earlier.hundredths) copy = nullptr;
  }
  return search;
}

}  // namespace

bool wants_patches(long long size) { return size >= kPatchMinimumBytes && size <= kPatchLimitBytes; }

bool is_patch_worth_it(long long patch_size, long long file_size) {
  return patch_size < file_size - patch_size;
}

result<patches_made> write_version_patches(std::string root, std::string folder,
                                           version_snapshot published,
                                           version_snapshot advanced, int bases) {
  patches_made made;
  if (bases <= 0) return made;
  tree_history history;
  history.root = root;
  version_folders folders = list_version_folders(root);
  if (!folders.error.empty()) return fail(folders.error);
  history.versions = folders.versions;
  // Made beside the version's files and moved into patches/ only when kept,
  // so that no folder of patches is left empty.
  std::string candidate = join_path(folder, std::string(".") + kPatchFolder + "-candidate.zst");
  for (const auto& [install_path, file] : advanced.entries) {
    if (file.hundredths != advanced.hundredths || !wants_patches(file.size)) continue;
    std::string new_file = join_path(folder, file.server_path);
    base_search search = find_bases(&history, published, file, bases);
    made.warnings.insert(made.warnings.end(), search.warnings.begin(), search.warnings.end());
    for (const snapshot_entry& base : search.bases) {
      std::string base_file = locate_copy(root, base);
      std::string why = make_patch(base_file, new_file, candidate);
      if (!why.empty()) return fail(new_file + ": cannot make a patch from " + base_file + ": " + why);
      result<long long> size = read_file_size(candidate);
      if (!size.ok()) return fail(candidate + ": " + size.error);
      if (!is_patch_worth_it(size.value, file.size)) {
        why = remove_made(candidate);
        if (!why.empty()) return fail(why);
        continue;
      }
      std::string patch_path = get_patch_path({file.server_path, base.sha256});
      std::string target = join_path(folder, patch_path);
      why = make_parent_folders(target);
      if (!why.empty()) return fail(why);
      why = rename_path(candidate, target);
      if (!why.empty()) return fail(target + ": cannot be put in place: " + why);
      made.written.push_back(patch_path);
    }
  }
  return made;
}
