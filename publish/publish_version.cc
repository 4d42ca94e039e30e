#include "publish_version.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "layout.h"
#include "local_path.h"
#include "manifest.h"
#include "version_text.h"
#include "signature.h"
#include "index_files.h"
#include "index_writing.h"
#include "publish_guards.h"
#include "replace_file.h"
#include "server_tree.h"
#include "signing.h"
#include "snapshot_files.h"
#include "system_calls.h"

namespace {

// Replaces the current-version file in one rename. Returns why not, or "".
[[nodiscard]] std::string write_version_file(std::string game_data, long long hundredths) {
  return replace_file_text(join_path(game_data, kVersionFileName), format_version(hundredths),
                           kPublishedFileMode);
}

// Writes `text` as the new file `path`. Returns why not, or "".
[[nodiscard]] std::string write_new_file(std::string path, std::string text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return "cannot write " + path;
  return "";
}

// Fills `folder` with the scan's files and manifests for `hundredths`.
// Returns "PATH: why" of the first failure, or "".
[[nodiscard]] std::string fill_version_folder(std::string folder, staging_scan scan,
                                              long long hundredths) {
  for (const staged_category& staged : scan.categories) {
    if (staged.entries.empty()) continue;
    std::vector<manifest_entry> entries;
    for (const staged_entry& entry : staged.entries) {
      entries.push_back(entry.entry);
      for (const staged_file& file : entry.files) {
        std::string target =
            folder + get_server_file_path(staged.category, entry.entry, file.kind);
        std::string why = make_parent_folders(target);
        if (!why.empty()) return why;
        why = copy_new_file(file.source, target);
        if (!why.empty()) return file.source + ": cannot copy to " + target + ": " + why;
      }
    }
    std::string manifest = join_path(folder, to_str(hundredths) + staged.category.manifest_suffix);
    std::string why = write_new_file(manifest, format_manifest(staged.category.kind, entries));
    if (!why.empty()) return why;
  }
  return "";
}

// Opens `folder` and everything below it to the web server. Returns "PATH:
// why" of the first failure, or "".
[[nodiscard]] std::string open_to_web_server(std::string folder) {
  std::string why = set_mode(folder, kPublishedFolderMode);
  if (!why.empty()) return folder + ": " + why;
  std::string failed;  // "PATH: why" of the path that could not be opened
  why = walk_below(folder, [&](const walked_path& found) {
    result<bool> folder_there = is_folder(found.path);
    std::string mode_why = folder_there.error;
    if (folder_there.ok())
      mode_why = set_mode(found.path, folder_there.value ? kPublishedFolderMode : kPublishedFileMode);
    if (mode_why.empty()) return walk_step::go_on;
    failed = found.path + ": " + mode_why;
    return walk_step::stop;
  });
  if (!failed.empty()) return failed;
  if (!why.empty()) return folder + ": " + why;
  return "";
}

// Checks the key that signed `index_file` (beside it, FILE.minisig) against
// the tree's latest signature. Returns "PATH: why" when it may not sign, or "".
[[nodiscard]] std::string check_new_signature_key(std::string index_file, tree_signing tree,
                                                  publish_options options) {
  std::string signature_file = get_signature_beside(index_file);
  result<std::string> text = read_whole_file(signature_file);
  if (!text.ok()) return signature_file + ": " + text.error;
  signature_key named = read_signature_key(text.value);
  if (!named.ok) return signature_file + ": " + named.error;
  return check_same_key(tree, options.secret_key, named.key_id, options.new_key_allowed);
}

// Fills `temp`, the folder of version `next` under a temporary name below
// ROOT/game_data: the scan's files and manifests, their patches, its index,
// and its snapshot (`published`, the current version's, advanced by it);
// with the options' key their signatures, by a key that the tree's `signing`
// allows. Then opens it to the web server. Returns the warnings of the
// patches, or fails with "PATH: why" of the first failure.
result<std::vector<std::string>> fill_new_version(std::string root, std::string temp,
                                                  long long next, staging_scan scan,
                                                  version_snapshot published,
                                                  tree_signing signing, publish_options options) {
  std::string why = fill_version_folder(temp, scan, next);
  // Hashed from the copies, which are what the web server hands out.
  snapshot_build snapshot;
  if (why.empty()) {
    snapshot = advance_from_folder(published, temp, next, list_version_files(temp, next));
    if (!snapshot.problems.empty()) why = snapshot.problems[0];
  }
  std::vector<std::string> warnings;
  // Before the index, which lists the patches so that the signature covers them.
  if (why.empty()) {
    result<patches_made> patches =
        write_version_patches(root, temp, published, snapshot.snapshot, options.patch_bases);
    why = patches.error;
    warnings = patches.value.warnings;
  }
  if (why.empty()) why = write_index_into(temp, next, "");
  if (why.empty()) why = write_snapshot_into(temp, snapshot.snapshot);
  std::string secret_key = options.secret_key;
  // One run of minisign, so that its password is asked for once.
  if (why.empty() && !secret_key.empty())
    why = sign_files(secret_key, {join_path(temp, get_index_name(next)),
                                  join_path(temp, get_snapshot_name(next))});
  // Only the new signature tells the key: a key with a password holds its id encrypted.
  if (why.empty() && !secret_key.empty())
    why = check_new_signature_key(join_path(temp, get_index_name(next)), signing, options);
  // minisign writes the signature with this user's umask.
  if (why.empty()) why = open_to_web_server(temp);
  if (!why.empty()) return fail(why);
  return warnings;
}

}  // namespace

publish_result init_tree(std::string root, long long hundredths) {
  std::string game_data = get_game_data_dir(root);
  if (hundredths < 0 || hundredths > kMaxVersionHundredths)
    return fail(game_data + ": the version must lie between 0.00 and " +
                format_version(kMaxVersionHundredths));
  result<bool> there = look_for_path(game_data);
  if (!there.ok()) return fail(game_data + ": " + there.error);
  if (there.value) return fail(game_data + ": already exists; a tree is started once");
  result<std::filesystem::file_status> root_status = read_status(root);
  if (!root_status.ok()) return fail(root + ": cannot be read: " + root_status.error);
  if (!std::filesystem::exists(root_status.value)) {
    std::string why = make_folders(root);
    if (why.empty()) why = set_mode(root, kPublishedFolderMode);
    if (!why.empty()) return fail(root + ": cannot be created: " + why);
  }
  // The root is there now: this makes game_data alone.
  std::string why = make_folders(game_data);
  if (why.empty()) why = set_mode(game_data, kPublishedFolderMode);
  if (!why.empty()) return fail(game_data + ": cannot be created: " + why);
  why = write_version_file(game_data, hundredths);
  if (!why.empty()) {
    publish_result ended = fail(game_data + ": " + why);
    why = remove_made(game_data);
    if (!why.empty()) ended.problems.push_back(why);
    return ended;
  }
  publish_result ended;
  ended.ok = true;
  ended.hundredths = hundredths;
  return ended;
}

publish_result publish_staged(std::string root, staging_scan scan, publish_options options,
                              std::ostream& out) {
  publish_result ended;
  if (!scan.problems.empty()) {
    ended.problems = scan.problems;
    return ended;
  }
  std::string game_data = get_game_data_dir(root);
  version_status current = read_current_version(root);
  if (!current.ok) {
    ended.problems.push_back(current.error + " (start the tree with init)");
    return ended;
  }
  long long next = current.hundredths + 1;
  if (next > kMaxVersionHundredths)
    return fail(game_data + ": the current version " + format_version(current.hundredths) +
                " is the last one the updater takes");
  std::string folder = join_path(game_data, to_str(next));
  result<bool> there = look_for_path(folder);
  if (!there.ok()) return fail(folder + ": " + there.error);
  if (there.value)
    return fail(folder + ": already exists although the current version is " +
                format_version(current.hundredths) + "; remove it or find out who published it");
  std::string secret_key = options.secret_key;
  // Before copying what may be gigabytes for a signing bound to fail.
  if (!secret_key.empty() && !std::ifstream(secret_key, std::ios::binary))
    return fail(secret_key + ": cannot be read");
  tree_signing signing = read_tree_signing(root, current.hundredths);
  std::string why = check_signing_kept(signing, secret_key, options.unsigned_allowed);
  if (!why.empty()) return fail(why);
  snapshot_build published = build_version_snapshot(root, current.hundredths);
  if (!published.problems.empty()) {
    ended.problems = published.problems;
    return ended;
  }
  why = check_something_new(scan, published.snapshot, current.hundredths);
  if (!why.empty()) return fail(why);

  out << "publishing version " << format_version(next) << " from " << scan.folder << ":\n";
  for (const std::string& line : describe_staged(scan, next)) out << line << "\n";
  result<std::string> made =
      make_unique_folder(join_path(game_data, std::string(kPublishTempPrefix) + "XXXXXX"));
  if (!made.ok()) return fail(game_data + ": cannot write: " + made.error);
  std::string temp = made.value;
  result<std::vector<std::string>> filled =
      fill_new_version(root, temp, next, scan, published.snapshot, signing, options);
  why = filled.error;
  if (why.empty()) {
    why = rename_path(temp, folder);
    if (!why.empty()) why = folder + ": cannot be put in place: " + why;
  }
  if (!why.empty()) {
    ended.problems.push_back(why);
    why = remove_made(temp);
    if (!why.empty()) ended.problems.push_back(why);
    return ended;
  }
  why = write_version_file(game_data, next);
  if (!why.empty()) {
    // Nobody was sent to the new folder yet, so it goes again.
    ended = fail(join_path(game_data, kVersionFileName) + ": " + why);
    why = remove_made(folder);
    if (!why.empty()) ended.problems.push_back(why);
    return ended;
  }
  ended.ok = true;
  ended.hundredths = next;
  ended.warnings = filled.value;
  return ended;
}

publish_result add_version(std::string root, std::string staging_dir, std::string secret_key) {
  publish_options options;
  options.secret_key = secret_key;
  // The plan is for an operator at a terminal.
  std::ostringstream plan;
  return publish_staged(root, scan_staging(staging_dir), options, plan);
}
