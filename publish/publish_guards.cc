/*
 * Guards that add runs before publishing. check_top_folders flags staged top folders whose names
 * are one edit from a category folder. read_tree_signing finds the signature of the newest version
 * not above the current one. check_signing_kept refuses to publish unsigned over a signed tree,
 * and check_same_key refuses a different key, unless the matching option is given.
 * check_something_new refuses staging whose every file is already installed as is: it compares
 * paths and sizes first, through list_possibly_published, and only then hashes the files.
 */
#include "publish_guards.h"

#include <algorithm>
#include <set>

#include "content_hash.h"
#include "layout.h"
#include "local_path.h"
#include "signature.h"
#include "version_index.h"
#include "file_place.h"
#include "publishable.h"
#include "server_tree.h"
#include "system_calls.h"

const char kUnsignedOption[] = "--unsigned";
const char kNewKeyOption[] = "--new-key";

namespace {

// Where the operator reads how a key is changed.
const char kKeyChangeHelp[] = "\"Changing the signing key\" in README.md";

// The edits (a letter inserted, removed, changed, or swapped with its
// neighbour) that turn `a` into `b`.
size_t count_edits(const std::string& a, const std::string& b) {
  // d[i][j] holds the edits between the first i letters of a and the first j letters of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Turning i letters into none takes i deletions; the row below does the same for insertions.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      // The cheapest of deleting a letter, inserting one, or changing it (free when the letters
      // already match).
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // A swap of two neighbours counts as one edit. For example, count_edits("ab", "ba") is 1
      // here, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string find_meant_folder(std::string name) {
  std::vector<std::string> folders = list_category_folders();
  // A name that matches a category exactly needs no suggestion.
  if (std::find(folders.begin(), folders.end(), name) != folders.end()) return "";
  for (const std::string& folder : folders)
    if (count_edits(fold_name_case(name), fold_name_case(folder)) <= 1) return folder;
  return "";
}

std::vector<std::string> check_top_folders(std::string dir, std::vector<std::string> folders) {
  std::vector<std::string> problems;
  std::set<std::string> told;
  for (const std::string& folder : folders) {
    // Only the top folder is checked; a path with no slash is taken whole.
    std::string name = folder.substr(0, folder.find('/'));
    std::string meant = find_meant_folder(name);
    // Each misnamed folder is reported once, however many staged files lie below it.
    if (meant.empty() || !told.insert(name).second) continue;
    problems.push_back(join_path(dir, name) + ": is this meant to be \"" + meant +
                       "\"? Only \"" + meant + "\" is read by its category; the files of \"" +
                       name + "\" would go out as other files, which no later version can take " +
                       "back from players. Rename the folder to \"" + meant + "\"");
  }
  return problems;
}

tree_signing read_tree_signing(std::string root, long long current) {
  tree_signing tree;
  version_folders folders = list_version_folders(root);
  if (!folders.error.empty()) {
    tree.error = folders.error;
    return tree;
  }
  // Keeps the last listed version not above current. Versions above it are ignored.
  for (long long v : folders.versions)
    if (v <= current) tree.hundredths = v;
  // A tree with no version at or below current counts as unsigned, with no error.
  if (tree.hundredths < 0) return tree;
  std::string signature_file =
      join_path(get_game_data_dir(root), get_signature_path(tree.hundredths));
  // An error looking for the file is kept apart from the file being absent, so a failed lookup is
  // reported instead of being taken as unsigned.
  result<bool> there = look_for_path(signature_file);
  if (!there.ok()) {
    tree.error = signature_file + ": " + there.error;
    return tree;
  }
  // No signature file means the tree is unsigned, and both guards below let any publish through.
  if (!there.value) return tree;
  tree.is_signed = true;
  tree.signature_file = signature_file;
  result<std::string> text = read_whole_file(signature_file);
  if (!text.ok()) {
    // The tree still counts as signed. Only its key is unknown, and check_same_key prints this
    // reason.
    tree.key_error = "it " + text.error;
    return tree;
  }
  signature_key named = read_signature_key(text.value);
  if (named.ok)
    tree.key_id = named.key_id;
  else
    tree.key_error = named.error;
  return tree;
}

std::string check_signing_kept(tree_signing tree, std::string secret_key, bool unsigned_allowed) {
  if (!tree.error.empty()) return tree.error;
  // The guard passes when the tree is unsigned, a secret key is given, or unsigned publishing was
  // allowed.
  if (!tree.is_signed || !secret_key.empty() || unsigned_allowed) return "";
  return tree.signature_file + ": the versions of this tree are signed, and every player whose " +
         "updater has the public key built in stops at a version that is not; sign it with " +
         "--sign SECRET_KEY, or give " + kUnsignedOption +
         " if no player's updater checks signatures";
}

std::string check_same_key(tree_signing tree, std::string secret_key, std::string key_id,
                           bool new_key_allowed) {
  // Refuses only when a key is given for a signed tree, its ID differs from the tree's, and no new
  // key was allowed. An unreadable tree key leaves key_id empty, so any given key differs from it.
  if (secret_key.empty() || !tree.is_signed || new_key_allowed || key_id == tree.key_id) return "";
  std::string tree_key = tree.key_id.empty()
                             ? "a key its signature does not name legibly (" + tree.key_error + ")"
                             : "key " + format_key_id(tree.key_id);
  return secret_key + ": signs with key " + format_key_id(key_id) + ", but version " +
         format_version(tree.hundredths) + " (" + tree.signature_file + ") is signed with " +
         tree_key + ". Players' updaters accept only the key built into them, so a change of " +
         "key needs a new updater for every player first, shipped in a version signed with the " +
         "old key (see " + kKeyChangeHelp + "); once it is out, give " + kNewKeyOption;
}

std::vector<staged_install> list_possibly_published(staging_scan scan, version_snapshot published) {
  std::vector<staged_install> installs;
  for (const staged_category& staged : scan.categories) {
    for (const staged_entry& entry : staged.entries) {
      for (const staged_file& file : entry.files) {
        staged_install install;
        install.install_path =
            get_install_path(get_local_file(staged.category, entry.entry, file.kind));
        install.source = file.source;
        install.size = file.size;
        const snapshot_entry* line = find_snapshot_entry(published, install.install_path);
        // All or nothing: a single file with no install path, or with no snapshot line of the same
        // size, is certainly new, so the empty list tells the caller not to hash anything.
        if (install.install_path.empty() || !line || line->size != install.size) return {};
        installs.push_back(install);
      }
    }
  }
  return installs;
}

std::string check_something_new(staging_scan scan, version_snapshot published,
                                 long long hundredths) {
  std::vector<staged_install> installs = list_possibly_published(scan, published);
  // An empty list means at least one file is new.
  if (installs.empty()) return "";
  for (const staged_install& install : installs) {
    // A file that cannot be read is not known to be published; the copy
    // that follows says why it fails.
    result<file_hash> hashed = hash_file(install.source);
    if (!hashed.ok()) return "";
    const snapshot_entry* line = find_snapshot_entry(published, install.install_path);
    // Any file whose size or SHA-256 differs from the published line makes the staging something
    // new.
    if (hashed.value.size != line->size || hashed.value.sha256 != line->sha256) return "";
  }
  // Reached only when every staged file is identical to the published copy.
  return scan.folder + ": nothing new: version " + format_version(hundredths) +
         " already installs every file in it (" + count_files(installs.size()) +
         ") as it is; was it published before? Publish only files that are new or changed, " +
         "or a whole build with \"add ROOT BUILD --since OLD_BUILD\"";
}
