#include "publish_version.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "layout.h"
#include "local_path.h"
#include "manifest.h"
#include "version_text.h"
#include "signature.h"
#include "index_files.h"
#include "publish_guards.h"
#include "replace_file.h"
#include "server_tree.h"
#include "signing.h"
#include "snapshot_files.h"

namespace fs = std::filesystem;

namespace {

// Everything published is readable by the web server, whoever owns the files.
const fs::perms kFolderMode = static_cast<fs::perms>(kPublishedFolderMode);
const fs::perms kFileMode = static_cast<fs::perms>(kPublishedFileMode);

publish_result refuse(std::string path, std::string why) {
  publish_result result;
  result.problems.push_back(path + ": " + why);
  return result;
}

// A refusal whose "PATH: why" is whole already.
publish_result refuse_because(std::string problem) {
  publish_result result;
  result.problems.push_back(problem);
  return result;
}

// Removes `path`, made by this run, and everything below it. Returns "PATH:
// why" when that fails, or "".
[[nodiscard]] std::string remove_made(std::string path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return path + ": cannot be removed: " + error.message();
  return "";
}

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
  std::error_code error;
  for (const staged_category& staged : scan.categories) {
    if (staged.entries.empty()) continue;
    std::vector<manifest_entry> entries;
    for (const staged_entry& entry : staged.entries) {
      entries.push_back(entry.entry);
      for (const staged_file& file : entry.files) {
        std::string target =
            folder + get_server_file_path(staged.category, entry.entry, file.kind);
        fs::create_directories(fs::path(target).parent_path(), error);
        if (error) return fs::path(target).parent_path().string() + ": " + error.message();
        if (!fs::copy_file(file.source, target, error) || error)
          return file.source + ": cannot copy to " + target + ": " +
                 (error ? error.message() : "the copy failed");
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
  std::error_code error;
  fs::permissions(folder, kFolderMode, error);
  if (error) return folder + ": " + error.message();
  for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
       walk.increment(error)) {
    bool is_folder = walk->is_directory(error);
    if (!error) fs::permissions(walk->path(), is_folder ? kFolderMode : kFileMode, error);
    if (error) return walk->path().string() + ": " + error.message();
  }
  if (error) return folder + ": " + error.message();
  return "";
}

// Checks the key that signed `index_file` (beside it, FILE.minisig) against
// the tree's latest signature. Returns "PATH: why" when it may not sign, or "".
[[nodiscard]] std::string check_new_signature_key(std::string index_file, tree_signing tree,
                                                  publish_options options) {
  std::string signature_file = get_signature_beside(index_file);
  std::string text;
  if (!read_whole_file(signature_file, &text)) return signature_file + ": cannot be read";
  signature_key named = read_signature_key(text);
  if (!named.ok) return signature_file + ": " + named.error;
  return check_same_key(tree, options.secret_key, named.key_id, options.new_key_allowed);
}

}  // namespace

publish_result init_tree(std::string root, long long hundredths) {
  std::string game_data = get_game_data_dir(root);
  if (hundredths < 0 || hundredths > kMaxVersionHundredths)
    return refuse(game_data, "the version must lie between 0.00 and " +
                                 format_version(kMaxVersionHundredths));
  path_presence there = look_for_path(game_data);
  if (!there.error.empty()) return refuse(game_data, there.error);
  if (there.present) return refuse(game_data, "already exists; a tree is started once");
  std::error_code error;
  bool has_root = fs::exists(root, error);
  if (error) return refuse(root, "cannot be read: " + error.message());
  if (!has_root) {
    fs::create_directories(root, error);
    if (!error) fs::permissions(root, kFolderMode, error);
    if (error) return refuse(root, "cannot be created: " + error.message());
  }
  fs::create_directory(game_data, error);
  if (!error) fs::permissions(game_data, kFolderMode, error);
  if (error) return refuse(game_data, "cannot be created: " + error.message());
  std::string why = write_version_file(game_data, hundredths);
  if (!why.empty()) {
    publish_result result = refuse(game_data, why);
    why = remove_made(game_data);
    if (!why.empty()) result.problems.push_back(why);
    return result;
  }
  publish_result result;
  result.ok = true;
  result.hundredths = hundredths;
  return result;
}

publish_result publish_staged(std::string root, staging_scan scan, publish_options options,
                              std::ostream& out) {
  publish_result result;
  if (!scan.problems.empty()) {
    result.problems = scan.problems;
    return result;
  }
  std::string game_data = get_game_data_dir(root);
  version_status current = read_current_version(root);
  if (!current.ok) {
    result.problems.push_back(current.error + " (start the tree with init)");
    return result;
  }
  long long next = current.hundredths + 1;
  if (next > kMaxVersionHundredths)
    return refuse(game_data, "the current version " + format_version(current.hundredths) +
                                 " is the last one the updater takes");
  std::string folder = join_path(game_data, to_str(next));
  path_presence there = look_for_path(folder);
  if (!there.error.empty()) return refuse(folder, there.error);
  if (there.present)
    return refuse(folder, "already exists although the current version is " +
                              format_version(current.hundredths) +
                              "; remove it or find out who published it");
  std::string secret_key = options.secret_key;
  // Before copying what may be gigabytes for a signing bound to fail.
  if (!secret_key.empty() && !std::ifstream(secret_key, std::ios::binary))
    return refuse(secret_key, "cannot be read");
  tree_signing signing = read_tree_signing(root, current.hundredths);
  std::string why = check_signing_kept(signing, secret_key, options.unsigned_allowed);
  if (!why.empty()) return refuse_because(why);
  snapshot_build published = build_version_snapshot(root, current.hundredths);
  if (!published.problems.empty()) {
    result.problems = published.problems;
    return result;
  }
  why = check_something_new(scan, published.snapshot, current.hundredths);
  if (!why.empty()) return refuse_because(why);

  out << "publishing version " << format_version(next) << " from " << scan.folder << ":\n";
  for (const std::string& line : describe_staged(scan, next)) out << line << "\n";
  std::string temp = join_path(game_data, std::string(kPublishTempPrefix) + "XXXXXX");
  if (!mkdtemp(&temp[0])) {
    int error = errno;
    return refuse(game_data, std::string("cannot write: ") + std::strerror(error));
  }
  why = fill_version_folder(temp, scan, next);
  // Hashed from the copies, which are what the web server hands out.
  if (why.empty()) why = write_index_into(temp, next, "");
  if (why.empty()) {
    snapshot_build snapshot =
        advance_from_folder(published.snapshot, temp, next, list_version_files(temp, next));
    if (!snapshot.problems.empty()) why = snapshot.problems[0];
    if (why.empty()) why = write_snapshot_into(temp, snapshot.snapshot);
  }
  // One run of minisign, so that its password is asked for once.
  if (why.empty() && !secret_key.empty())
    why = sign_files(secret_key, {join_path(temp, get_index_name(next)),
                                  join_path(temp, get_snapshot_name(next))});
  // Only the new signature tells the key: a key with a password holds its id encrypted.
  if (why.empty() && !secret_key.empty())
    why = check_new_signature_key(join_path(temp, get_index_name(next)), signing, options);
  // minisign writes the signature with this user's umask.
  if (why.empty()) why = open_to_web_server(temp);
  if (why.empty()) {
    std::error_code error;
    fs::rename(temp, folder, error);
    if (error) why = folder + ": cannot be put in place: " + error.message();
  }
  if (!why.empty()) {
    result.problems.push_back(why);
    why = remove_made(temp);
    if (!why.empty()) result.problems.push_back(why);
    return result;
  }
  why = write_version_file(game_data, next);
  if (!why.empty()) {
    // Nobody was sent to the new folder yet, so it goes again.
    result = refuse(join_path(game_data, kVersionFileName), why);
    why = remove_made(folder);
    if (!why.empty()) result.problems.push_back(why);
    return result;
  }
  result.ok = true;
  result.hundredths = next;
  return result;
}

publish_result add_version(std::string root, std::string staging_dir, std::string secret_key) {
  publish_options options;
  options.secret_key = secret_key;
  // The plan is for an operator at a terminal.
  std::ostringstream plan;
  return publish_staged(root, scan_staging(staging_dir), options, plan);
}
