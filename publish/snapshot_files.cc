/*
 * Computes what an installation holds at each version by replaying the version folders under
 * game_data in ascending order, each folder's manifests and listing advancing the snapshot of the
 * version below. build_from_folders drives that replay for build_version_snapshot,
 * build_every_snapshot and plan_missing_snapshots, and advance_from_folder does one step. Problems
 * found in a folder travel with every later build and mark it as not to be written. The plan step
 * only reads the tree and leaves writing and signing to place_records.
 */
#include "snapshot_files.h"

#include <algorithm>

#include "layout.h"
#include "local_path.h"
#include "version_text.h"
#include "replace_file.h"
#include "server_tree.h"
#include "system_calls.h"

namespace {

// The listing's files as an index, for list_version_writes.
version_index index_listing(long long hundredths, folder_listing listing) {
  version_index index;
  index.hundredths = hundredths;
  // Keyed by path, so a path listed twice keeps only its last entry.
  for (const index_entry& file : listing.files) index.entries[file.path] = file;
  return index;
}

// The snapshot of every version folder from the lowest present up to
// `last`, each folder listed afresh; `*each`, when given, gets every one.
snapshot_build build_from_folders(std::string root, long long last,
                                  std::vector<snapshot_build>* each) {
  snapshot_build build;
  // A failed listing returns at once with an empty snapshot and that error alone.
  version_folders folders = list_version_folders(root);
  if (!folders.error.empty()) {
    build.problems.push_back(folders.error);
    return build;
  }
  std::string game_data = get_game_data_dir(root);
  // Starts at the lowest folder present. With none, starting past `last` skips the loop and yields
  // an empty snapshot without problems. Steps go by one hundredth, so 1.01 to 1.03 visits 101, 102
  // and 103.
  for (long long v = folders.versions.empty() ? last + 1 : folders.versions.front(); v <= last;
       ++v) {
    std::string folder = join_path(game_data, to_str(v));
    // Binary search takes the versions as sorted ascending. A gap ends the walk: the build
    // returned keeps the snapshot of the version below plus this problem.
    if (!std::binary_search(folders.versions.begin(), folders.versions.end(), v)) {
      build.problems.push_back(folder + ": is missing, so no snapshot from it on is known");
      return build;
    }
    snapshot_build next =
        advance_from_folder(build.snapshot, folder, v, list_version_files(folder, v));
    // The problems of every folder below come first, so a build's list is cumulative, lowest
    // folder first.
    next.problems.insert(next.problems.begin(), build.problems.begin(), build.problems.end());
    build = next;
    // A gap or listing error never reaches `*each`.
    if (each) each->push_back(build);
  }
  return build;
}

}  // namespace

std::string get_snapshot_name(long long hundredths) {
  return get_name_in_version_folder(get_snapshot_path(hundredths), hundredths);
}

snapshot_build advance_from_folder(version_snapshot previous, std::string folder,
                                   long long hundredths, folder_listing listing) {
  snapshot_build build;
  // Listing problems do not stop the step; the snapshot is still advanced, and the problems only
  // mark it.
  for (const folder_problem& problem : listing.problems)
    build.problems.push_back(join_path(folder, problem.path) + ": " + problem.why);
  std::vector<version_manifest> manifests;
  // An absent manifest means this version writes nothing in that category. A manifest that cannot
  // be checked or read is reported and left out of the writes.
  for (const category_info& category : list_categories()) {
    std::string manifest = join_path(folder, get_manifest_path(category, hundredths));
    result<bool> there = look_for_path(manifest);
    if (!there.ok()) {
      build.problems.push_back(manifest + ": " + there.error);
      continue;
    }
    if (!there.value) continue;
    result<std::string> body = read_whole_file(manifest);
    if (body.ok())
      manifests.push_back({category, body.value});
    else
      build.problems.push_back(manifest + ": " + body.error);
  }
  build.snapshot = advance_snapshot(
      previous, hundredths,
      list_version_writes(hundredths, manifests, index_listing(hundredths, listing)));
  return build;
}

result<version_snapshot> read_tree_snapshot(std::string root, long long hundredths) {
  std::string file = join_path(get_game_data_dir(root), get_snapshot_path(hundredths));
  result<bool> there = look_for_path(file);
  if (!there.ok()) return fail(there.error);
  if (!there.value) return fail("is missing");
  result<std::string> text = read_whole_file(file);
  if (!text.ok()) return fail(text.error);
  snapshot_parse parsed = parse_snapshot(text.value);
  if (!parsed.ok) return fail(parsed.error);
  // A snapshot lying in one version's folder but naming another is refused.
  if (parsed.snapshot.hundredths != hundredths) return fail("is of another version");
  return parsed.snapshot;
}

snapshot_build build_version_snapshot(std::string root, long long hundredths) {
  // An unreadable or odd snapshot is check's to report; this one is
  // computed from the folders instead.
  result<version_snapshot> read = read_tree_snapshot(root, hundredths);
  // Only a readable snapshot of the right version is used. Any failure, a missing file included,
  // falls back to replaying every folder.
  if (read.ok()) {
    snapshot_build build;
    build.snapshot = read.value;
    return build;
  }
  return build_from_folders(root, hundredths, nullptr);
}

std::vector<snapshot_build> build_every_snapshot(std::string root, long long last) {
  std::vector<snapshot_build> builds;
  // The final build is dropped, so a gap or listing error shows only as the list ending early.
  build_from_folders(root, last, &builds);
  return builds;
}

std::string write_snapshot_into(std::string folder, version_snapshot snapshot) {
  std::string file = join_path(folder, get_snapshot_name(snapshot.hundredths));
  std::string why = replace_file_text(file, format_snapshot(snapshot), kPublishedFileMode);
  return why.empty() ? "" : file + ": " + why;
}

result<record_plan> plan_missing_snapshots(std::string root, bool signing) {
  version_status current = read_current_version(root);
  if (!current.ok) return fail(current.error + " (start the tree with init)");
  record_plan plan;
  plan.noun = "snapshot";
  plan.nouns = "snapshots";
  std::vector<snapshot_build> builds;
  // `last` is kept apart because it alone carries the problem of a gap or a failed listing.
  snapshot_build last = build_from_folders(root, current.hundredths, &builds);
  std::string game_data = get_game_data_dir(root);
  bool told = false;
  for (const snapshot_build& build : builds) {
    long long v = build.snapshot.hundredths;
    std::string file = join_path(game_data, get_snapshot_path(v));
    result<bool> there = look_for_path(file);
    if (!there.ok()) {
      plan.problems.push_back(file + ": " + there.error);
      continue;
    }
    // Every snapshot present is counted, signed or not.
    if (there.value) ++plan.there_before;
    if (there.value && !signing) continue;
    std::string signature_file = join_path(game_data, get_snapshot_signature_path(v));
    result<bool> signature = look_for_path(signature_file);
    if (!signature.ok()) plan.problems.push_back(signature_file + ": " + signature.error);
    // An existing snapshot goes on only when signing and its signature is known to be absent.
    if (there.value && (!signature.ok() || signature.value)) continue;
    if (!build.problems.empty()) {
      // Each build carries the problems of the folders below it; tell them once.
      if (!told)
        plan.problems.insert(plan.problems.end(), build.problems.begin(), build.problems.end());
      // Later builds carry the same problems plus their own, so they add only "not written". With
      // a broken file in 1.02, that file's problem is told once, and 1.02 and 1.03 each get "not
      // written".
      told = true;
      plan.problems.push_back(file + ": not written");
      continue;
    }
    std::string text = format_snapshot(build.snapshot);
    if (there.value) {
      result<std::string> found = read_whole_file(file);
      // An unsigned snapshot is signed only if its text equals the computed one byte for byte.
      if (!found.ok() || found.value != text) {
        plan.problems.push_back(file +
                                ": does not match the tree (see check), so it is not signed");
        continue;
      }
    }
    plan.pending.push_back({file, text, !there.value, "written"});
  }
  // The replay stopped early when no build exists or the last is below the current version; only
  // then are the last build's problems added.
  bool stopped_early = builds.empty() || builds.back().snapshot.hundredths != current.hundredths;
  if (!last.problems.empty() && stopped_early)
    plan.problems.insert(plan.problems.end(), last.problems.begin(), last.problems.end());
  return plan;
}

index_run write_missing_snapshots(std::string root, std::string secret_key) {
  // An empty key means no signing, so unsigned snapshots already there are left alone.
  result<record_plan> plan = plan_missing_snapshots(root, !secret_key.empty());
  if (!plan.ok()) return {{}, {plan.error}, ""};
  return place_records(plan.value, secret_key);
}

std::vector<folder_problem> compare_snapshot(version_snapshot found, long long hundredths,
                                             version_snapshot expected) {
  std::vector<folder_problem> problems;
  std::string name = get_snapshot_name(hundredths);
  if (found.hundredths != hundredths)
    problems.push_back({name, "begins with \"snapshot " + format_version(found.hundredths) +
                                  "\", but it lies in the folder of version " +
                                  format_version(hundredths)});
  for (const auto& [path, want] : expected.entries) {
    const snapshot_entry* line = find_snapshot_entry(found, path);
    std::string where = "the line of \"" + path + "\"";
    // The first difference wins: presence, then origin version and server path, then size, then
    // hash, so each line yields at most one problem.
    if (!line)
      problems.push_back({name, "has no line for \"" + path + "\", which version " +
                                    format_version(want.hundredths) + " writes"});
    else if (line->hundredths != want.hundredths || line->server_path != want.server_path)
      problems.push_back({name, where + " names " + to_str(line->hundredths) + "/" +
                                    line->server_path + ", but the last version to write it is " +
                                    to_str(want.hundredths) + "/" + want.server_path});
    else if (line->size != want.size)
      problems.push_back({name, where + " says " + std::to_string(line->size) + " bytes, the file holds " +
                                    std::to_string(want.size)});
    else if (line->sha256 != want.sha256)
      problems.push_back({name, where + " does not match the file's SHA-256"});
  }
  for (const auto& [path, line] : found.entries)
    if (!expected.entries.count(path))
      problems.push_back({name, "has a line for \"" + path + "\", which no version writes"});
  return problems;
}
