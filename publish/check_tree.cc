#include "check_tree.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "layout.h"
#include "local_path.h"
#include "manifest.h"
#include "version_index.h"
#include "version_text.h"
#include "index_files.h"
#include "patch_check.h"
#include "publishable.h"
#include "server_tree.h"
#include "signature.h"
#include "snapshot.h"
#include "snapshot_files.h"
#include "system_calls.h"
#include "error_page.h"

namespace {

// What check_servable says of a path where nothing is.
const char kMissing[] = "is missing";
// What check says of an index or signature that a key requires and that is not there.
const char kMissingForTheKey[] =
    "is missing; an updater with the operator's key refuses the version";

// A check under way: the tree, the key, and what was found so far.
struct checker {
  std::string root;
  std::string key_file;  // empty: signatures are not required
  public_key key;
  std::vector<std::string> problems;
  size_t indexed = 0;    // version folders with an index
  size_t snapshots = 0;  // version folders with a snapshot
  size_t patches = 0;    // patches that remade their file

  void report(std::string relative, std::string problem) {
    problems.push_back(join_path(root, relative) + ": " + problem);
  }
};

// Why the web server, running as another user, cannot hand out `path`;
// empty when it can. `file`: a file rather than a folder.
[[nodiscard]] std::string check_servable(std::string path, bool file) {
  namespace fs = std::filesystem;
  result<fs::file_status> status = read_status(path);
  if (!status.ok()) return "cannot be read: " + status.error;
  if (status.value.type() == fs::file_type::not_found) return kMissing;
  if (file && !fs::is_regular_file(status.value)) return "is not a file";
  if (!file && !fs::is_directory(status.value)) return "is not a folder";
  fs::perms needed =
      file ? fs::perms::others_read : fs::perms::others_read | fs::perms::others_exec;
  if ((status.value.permissions() & needed) != needed)
    return "is not readable by other users, so the web server may refuse it";
  return "";
}

// What read_if_present found at a path of the tree.
enum class file_state {
  unknown,     // whether anything is there cannot be told (reported)
  absent,      // nothing is there
  unreadable,  // something is there that the web server cannot hand out (reported)
  read,        // it was read
};

// A file of the tree, as read_if_present found it.
struct tree_file {
  file_state state = file_state::unknown;
  std::string text;  // the file's content, when read
};

// Reads the file `relative` if it is there, reporting why not when it cannot
// be told or cannot be read as the web server would.
tree_file read_if_present(checker* check, std::string relative) {
  tree_file found;
  std::string path = join_path(check->root, relative);
  result<bool> there = look_for_path(path);
  if (!there.ok()) {
    check->report(relative, there.error);
    return found;
  }
  found.state = there.value ? file_state::unreadable : file_state::absent;
  if (!there.value) return found;
  std::string why = check_servable(path, true);
  if (why.empty()) {
    result<std::string> text = read_whole_file(path);
    found.state = text.ok() ? file_state::read : file_state::unreadable;
    found.text = text.value;
    why = text.error;
  }
  if (!why.empty()) check->report(relative, why);
  return found;
}

// Problems of the manifest's bytes; parse_manifest forgives them all, but
// they mean the manifest was not written the way the updater expects.
std::vector<std::string> check_manifest_format(manifest_kind kind, std::string body) {
  std::vector<std::string> found;
  if (kind == manifest_kind::flag) {
    if (body != "1") found.push_back("a flag must hold exactly \"1\", without a line feed");
    return found;
  }
  if (body.empty()) return found;
  if (has_byte_order_mark(body)) found.push_back("begins with a byte-order mark");
  if (looks_like_error_page(body))
    found.push_back("begins like a server error page, so the updater ignores it");
  if (body.find('\r') != std::string::npos) found.push_back("holds a carriage return");
  if (body.back() != '\n') found.push_back("the last line has no line feed");
  std::vector<std::string> lines = split_lines(body);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i] == "\r") {
      found.push_back("line " + std::to_string(i + 1) + " is blank");
      break;
    }
  }
  if (kind == manifest_kind::pair_list && split_manifest_lines(body).size() % 2 == 1)
    found.push_back("has an odd number of lines; it lists pairs of lines");
  return found;
}

// Problems of the names in one entry.
std::vector<std::string> check_entry_names(category_info category, manifest_entry entry) {
  std::vector<std::string> found;
  if (category.kind == manifest_kind::flag) return found;
  std::string why = check_publishable_name(entry.name);
  if (!why.empty()) found.push_back("\"" + entry.name + "\": " + why);
  if (category.id == category_id::others) {
    why = check_publishable_local_path(entry.second);
    if (!why.empty()) found.push_back("\"" + entry.second + "\": " + why);
  } else if (category.kind == manifest_kind::pair_list) {
    why = check_publishable_name(entry.second);
    if (!why.empty()) found.push_back("\"" + entry.second + "\": " + why);
  }
  return found;
}

// Checks the folder of version `hundredths`: open to the web server, and each
// manifest present in its format, with a file for every entry it names.
void check_version_folder(checker* check, long long hundredths) {
  std::string version = to_str(hundredths);
  std::string folder = "game_data/" + version;
  std::string why = check_servable(join_path(check->root, folder), false);
  if (!why.empty()) check->report(folder, why);
  for (const category_info& category : list_categories()) {
    std::string manifest = folder + "/" + version + category.manifest_suffix;
    tree_file manifest_file = read_if_present(check, manifest);
    if (manifest_file.state != file_state::read) continue;
    std::string body = manifest_file.text;
    for (const std::string& problem : check_manifest_format(category.kind, body))
      check->report(manifest, problem);
    if (!manifest_counts(category.kind, body)) continue;

    std::map<std::string, std::string> seconds;  // of the names seen so far
    for (const manifest_entry& entry :
         parse_manifest(category.kind, body, category.fixed_name).entries) {
      for (const std::string& problem : check_entry_names(category, entry))
        check->report(manifest, problem);
      if (category.kind != manifest_kind::flag && !seconds.emplace(entry.name, entry.second).second)
        check->report(manifest, "\"" + entry.name + "\" is listed twice");
      // An entry needs one file at least; the updater skips the kinds it lacks.
      std::string missing, unreadable;
      bool has_file = false;
      for (const std::string& kind : category.file_kinds) {
        std::string file = folder + get_server_file_path(category, entry, kind);
        std::string file_why = check_servable(join_path(check->root, file), true);
        if (file_why.empty()) has_file = true;
        if (file_why == kMissing)
          missing += (missing.empty() ? "" : ", ") + file;
        else if (!file_why.empty())
          check->report(file, file_why);
      }
      if (!has_file && !missing.empty())
        check->report(manifest, "\"" + entry.name + "\": no file of it is present (" + missing + ")");
    }
  }
}

// The index of version `hundredths` against its folder, and with a key its
// signature; the index as read (not ok when absent or unreadable).
// `earlier_indexed`: a lower version folder of the tree has an index.
index_parse check_version_index(checker* check, long long hundredths, folder_listing listing,
                                bool earlier_indexed) {
  std::string folder = "game_data/" + to_str(hundredths);
  std::string index_file = "game_data/" + get_index_path(hundredths);
  std::string signature_file = "game_data/" + get_signature_path(hundredths);
  tree_file index = read_if_present(check, index_file);
  if (index.state == file_state::unknown) return {};
  if (index.state == file_state::absent) {
    // Where the operator publishes indexes, an updater takes a version
    // without one for an upload still under way, and stops before it.
    if (earlier_indexed)
      check->report(folder, "has no index though earlier versions have one; updaters take it "
                            "for a version not yet uploaded whole: run korvanth-publish index");
    else if (!check->key_file.empty())
      check->report(index_file, kMissingForTheKey);
    return {};
  }
  ++check->indexed;
  if (index.state != file_state::read) return {};
  index_parse parsed = parse_version_index(index.text);
  if (!parsed.ok) {
    check->report(index_file, parsed.error);
  } else {
    for (const folder_problem& problem :
         compare_index(parsed.index, hundredths, listing))
      check->report(problem.path.empty() ? folder : folder + "/" + problem.path, problem.why);
  }

  tree_file signature = read_if_present(check, signature_file);
  if (signature.state == file_state::absent && !check->key_file.empty())
    check->report(signature_file, kMissingForTheKey);
  if (signature.state != file_state::read || check->key_file.empty()) return parsed;
  std::string why = verify_signature(index.text, signature.text, check->key);
  if (!why.empty())
    check->report(signature_file,
                  "does not vouch for the index with the key of " + check->key_file + ": " + why);
  return parsed;
}

// The snapshot of version `hundredths`, if it has one, against `expected`,
// computed from the tree (nullptr: the tree below it is broken, so only its
// form is checked), and with a key its signature.
void check_version_snapshot(checker* check, long long hundredths,
                            const version_snapshot* expected) {
  std::string snapshot_file = "game_data/" + get_snapshot_path(hundredths);
  std::string signature_file = "game_data/" + get_snapshot_signature_path(hundredths);
  tree_file snapshot = read_if_present(check, snapshot_file);
  if (snapshot.state != file_state::read) return;
  ++check->snapshots;
  snapshot_parse parsed = parse_snapshot(snapshot.text);
  if (!parsed.ok)
    check->report(snapshot_file, parsed.error);
  else if (expected)
    for (const folder_problem& problem : compare_snapshot(parsed.snapshot, hundredths, *expected))
      check->report(snapshot_file, problem.why);
  tree_file signature = read_if_present(check, signature_file);
  if (signature.state != file_state::read) {
    // Told for a signature the web server cannot hand out too: to an updater it is missing.
    if (!check->key_file.empty() && signature.state != file_state::unknown)
      check->report(signature_file, kMissingForTheKey);
    return;
  }
  if (check->key_file.empty()) return;
  std::string why = verify_signature(snapshot.text, signature.text, check->key);
  if (!why.empty())
    check->report(signature_file,
                  "does not vouch for the snapshot with the key of " + check->key_file + ": " + why);
}

}  // namespace

tree_check check_tree(std::string root, std::string key_file) {
  checker check{root, key_file, {}, {}};
  tree_check found;
  if (!key_file.empty()) {
    result<std::string> key_text = read_whole_file(key_file);
    if (!key_text.ok()) {
      found.problems.push_back(key_file + ": " + key_text.error);
      return found;
    }
    check.key = parse_public_key(key_text.value);
    if (!check.key.ok) {
      found.problems.push_back(key_file + ": " + check.key.error);
      return found;
    }
  }
  std::string game_data = get_game_data_dir(root);
  std::string why = check_servable(game_data, false);
  if (!why.empty()) {
    check.report("game_data", why);
    found.problems = check.problems;
    return found;
  }
  std::string version_file = std::string("game_data/") + kVersionFileName;
  why = check_servable(join_path(root, version_file), true);
  if (!why.empty()) check.report(version_file, why);
  version_status current = read_current_version(root);
  if (why.empty() && !current.ok) check.report(version_file, current.error);

  version_folders folders = list_version_folders(root);
  for (const std::string& name : folders.leftovers)
    check.report("game_data/" + name, "is left over from an interrupted add; remove it");
  if (!folders.error.empty()) check.problems.push_back(folders.error);
  std::vector<long long> versions = folders.versions;

  if (current.ok && !versions.empty()) {
    for (long long v = versions.front(); v <= current.hundredths; ++v)
      if (!std::binary_search(versions.begin(), versions.end(), v))
        check.report("game_data/" + to_str(v), "is missing (versions " + to_str(versions.front()) +
                                                   " to " + to_str(current.hundredths) +
                                                   " must all be present)");
  }
  version_snapshot expected;
  expected.hundredths = versions.empty() ? 0 : versions.front() - 1;
  bool expected_known = true;
  written_copies copies;  // of the version folders checked so far
  for (long long v : versions) {
    if (current.ok && v > current.hundredths)
      check.report("game_data/" + to_str(v), "lies above the current version " +
                                                 format_version(current.hundredths) +
                                                 "; players never get it and add refuses to "
                                                 "publish over it");
    check_version_folder(&check, v);
    std::string folder = join_path(get_game_data_dir(root), to_str(v));
    folder_listing listing = list_version_files(folder, v);
    // A gap or an unreadable folder below leaves the later snapshots unknown.
    snapshot_build build = advance_from_folder(expected, folder, v, listing);
    expected_known = expected_known && build.problems.empty() && v == expected.hundredths + 1;
    expected = build.snapshot;
    index_parse index = check_version_index(&check, v, listing, check.indexed > 0);
    check_version_snapshot(&check, v, expected_known ? &expected : nullptr);
    std::vector<index_entry> files = listing.files;
    if (index.ok) {
      patches_checked patches = check_version_patches(copies, folder, v, index.index, listing);
      for (const folder_problem& problem : patches.problems)
        check.report("game_data/" + to_str(v) + "/" + problem.path, problem.why);
      check.patches += patches.applied;
      files.clear();
      for (const auto& [path, entry] : index.index.entries) files.push_back(entry);
    }
    // Through the index where there is one: it says what players hold.
    copies = add_written_copies(std::move(copies), folder, v, files);
  }

  found.problems = check.problems;
  std::string checked = versions.empty() ? "no version folders"
                                         : "version folders " + to_str(versions.front()) + " to " +
                                               to_str(versions.back());
  if (!versions.empty())
    checked += " (" + std::to_string(check.indexed) + " with an index" +
               (check.snapshots == 0 ? "" : ", " + std::to_string(check.snapshots) + " with a snapshot") +
               (check.patches == 0 ? "" : ", " + std::to_string(check.patches) +
                                              (check.patches == 1 ? " patch" : " patches") +
                                              " applied") +
               ")";
  found.summary = checked + ", current version " +
                  (current.ok ? format_version(current.hundredths) : std::string("unknown"));
  if (!key_file.empty()) found.summary += ", signatures checked with " + key_file;
  return found;
}
