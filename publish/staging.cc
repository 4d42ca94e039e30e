#include "staging.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "local_path.h"
#include "file_place.h"
#include "publishable.h"
#include "publish_guards.h"
#include "system_calls.h"

namespace fs = std::filesystem;

namespace {

// A staging path ("Songs/Pack/Song/Song.mp3") written the installation's way.
std::string to_local(std::string relative) { return "..\\" + replace(relative, "/", "\\"); }

// Where `kind` stands among the category's file kinds.
size_t find_kind_index(const category_info& category, const std::string& kind) {
  auto found = std::find(category.file_kinds.begin(), category.file_kinds.end(), kind);
  return static_cast<size_t>(found - category.file_kinds.begin());
}

// A course file such as "Race-card.png" reads both as Race's card and as the
// picture of a course named "Race-card". The entry that some other file
// names without doubt wins; otherwise the longest kind, the plainer reading.
file_place choose_place(const std::vector<file_place>& places,
                        const std::set<std::pair<category_id, std::string>>& certain) {
  const file_place* best = nullptr;
  bool best_certain = false;
  for (const file_place& place : places) {
    bool is_certain = certain.count({place.category, place.entry.name}) > 0;
    if (!best || (is_certain && !best_certain) ||
        (is_certain == best_certain && place.kind.size() > best->kind.size())) {
      best = &place;
      best_certain = is_certain;
    }
  }
  return *best;
}

// The entry roots (e.g. "..\\Courses") with what their files must look like.
std::map<std::string, std::string> describe_entry_roots() {
  std::map<std::string, std::string> roots;
  for (const category_info& category : list_categories()) {
    std::string root = get_entry_root(category);
    if (root.empty()) continue;
    std::string& text = roots[root];
    text += (text.empty() ? "" : " or ") + describe_places(category);
  }
  return roots;
}

// A flat name for an other file on the server, unique in the version even
// where the server's file system ignores case.
std::string choose_server_name(std::string file_name, std::set<std::string>* used) {
  std::string name = file_name;
  for (int n = 2; used->count(fold_name_case(name)) > 0; ++n)
    name = std::to_string(n) + "-" + file_name;
  used->insert(fold_name_case(name));
  return name;
}

// The staged category `id` among `categories`, which hold all seven.
staged_category& find_staged(std::vector<staged_category>& categories, category_id id) {
  return *std::find_if(categories.begin(), categories.end(),
                       [&](const staged_category& c) { return c.category.id == id; });
}

// A scan under way: the folder and what was found in it so far.
struct scanner {
  std::string staging_dir;
  std::map<std::string, long long> sizes;  // of the files listed, by relative path
  staging_scan scan;

  void report(std::string relative, std::string why) {
    scan.problems.push_back((relative.empty() ? staging_dir : join_path(staging_dir, relative)) +
                            ": " + why);
  }
};

// True when `relative` is one of `left_out` or lies below one, without case.
bool is_left_out(const std::string& relative, const std::vector<std::string>& left_out) {
  std::string folded = fold_name_case(relative);
  for (const std::string& path : left_out) {
    std::string left = fold_name_case(path);
    if (folded == left || folded.compare(0, left.size() + 1, left + "/") == 0) return true;
  }
  return false;
}

// The paths of `paths` whose every name can be published. The first name of
// a path that cannot is reported, each such name once, and the path dropped.
std::vector<std::string> keep_publishable(scanner* scanning, std::vector<std::string> paths,
                                          std::set<std::string>* told) {
  std::vector<std::string> kept;
  for (const std::string& relative : paths) {
    std::string prefix, why;
    for (const std::string& name : split(relative, "/")) {
      prefix += (prefix.empty() ? "" : "/") + name;
      why = check_publishable_name(name);
      if (!why.empty()) break;
    }
    if (why.empty())
      kept.push_back(relative);
    else if (told->insert(prefix).second)
      scanning->report(prefix, why);
  }
  return kept;
}

// The staged files that some entry installs there, with every entry that
// could, and the files that no category places (other files).
struct file_sorting {
  std::vector<std::pair<std::string, std::vector<file_place>>> placed;
  std::vector<std::string> others;
  std::set<std::pair<category_id, std::string>> certain;  // entries a file names without doubt
};

// Sorts `files` by the entries that install them; a file in a folder that
// holds only entries, but which no entry installs, is reported.
file_sorting sort_files(scanner* scanning, std::vector<std::string> files) {
  file_sorting sorting;
  std::map<std::string, std::string> entry_roots = describe_entry_roots();
  for (const std::string& relative : files) {
    std::string local = to_local(relative);
    std::vector<file_place> places = find_file_places(local);
    if (!places.empty()) {
      if (places.size() == 1) sorting.certain.insert({places[0].category, places[0].entry.name});
      sorting.placed.push_back({relative, places});
      continue;
    }
    bool stray = false;
    for (const auto& root : entry_roots) {
      if (local != root.first && local.compare(0, root.first.size() + 1, root.first + "\\") != 0)
        continue;
      scanning->report(relative, "is no file the updater installs there; that folder holds only " +
                                     root.second);
      stray = true;
    }
    if (!stray) sorting.others.push_back(relative);
  }
  return sorting;
}

// Gives each placed file to its entry, each entry's files in the order of
// its category's kinds.
void add_placed_files(scanner* scanning, const file_sorting& sorting) {
  std::map<std::pair<category_id, std::string>, std::string> first_path;
  for (const auto& [relative, places] : sorting.placed) {
    file_place place = choose_place(places, sorting.certain);
    // A course's name is only part of a file name, so check it on its own too:
    // the manifest carries it as a name.
    std::string why = check_publishable_name(place.entry.name);
    if (why.empty() && !place.entry.second.empty()) why = check_publishable_name(place.entry.second);
    if (!why.empty()) {
      scanning->report(relative, "as the entry \"" + place.entry.name + "\": " + why);
      continue;
    }
    staged_category& target = find_staged(scanning->scan.categories, place.category);
    auto [first, inserted] = first_path.insert({{place.category, place.entry.name}, relative});
    auto same_entry = [&](const staged_entry& e) {
      return e.entry.name == place.entry.name && e.entry.second == place.entry.second;
    };
    auto entry = std::find_if(target.entries.begin(), target.entries.end(), same_entry);
    if (entry == target.entries.end() && !inserted) {
      scanning->report(relative, "another entry named \"" + place.entry.name + "\" is staged at " +
                                     first->second +
                                     "; the server holds one entry of a name per version");
      continue;
    }
    if (entry == target.entries.end()) {
      target.entries.push_back({place.entry, {}});
      entry = target.entries.end() - 1;
    }
    entry->files.push_back(
        {place.kind, join_path(scanning->staging_dir, relative), scanning->sizes[relative]});
  }
  for (staged_category& staged : scanning->scan.categories)
    for (staged_entry& entry : staged.entries)
      std::sort(entry.files.begin(), entry.files.end(),
                [&](const staged_file& a, const staged_file& b) {
                  return find_kind_index(staged.category, a.kind) <
                         find_kind_index(staged.category, b.kind);
                });
}

// Reports each entry's folder that holds no file; one with files in it has
// them placed or refused already.
void report_empty_entry_folders(scanner* scanning, const std::vector<std::string>& files,
                                const std::vector<std::string>& folders) {
  for (const std::string& relative : folders) {
    bool holds_files = std::any_of(files.begin(), files.end(), [&](const std::string& file) {
      return file.compare(0, relative.size() + 1, relative + "/") == 0;
    });
    if (holds_files) continue;
    for (const file_place& owner : find_entry_folders(to_local(relative)))
      scanning->report(relative, "holds no file; expected " +
                                     describe_places(describe_category(owner.category)));
  }
}

// Makes each of `others` an other file at its own place, under a flat name
// unique on the server.
void add_other_files(scanner* scanning, const std::vector<std::string>& others) {
  staged_category& other_files = find_staged(scanning->scan.categories, category_id::others);
  std::set<std::string> server_names;
  for (const std::string& relative : others) {
    std::string local = to_local(relative);
    std::string why = check_publishable_local_path(local);
    if (!why.empty()) {
      scanning->report(relative, why);
      continue;
    }
    std::string name = choose_server_name(fs::path(relative).filename().string(), &server_names);
    staged_file file = {"", join_path(scanning->staging_dir, relative), scanning->sizes[relative]};
    other_files.entries.push_back({{name, local}, {file}});
  }
}

}  // namespace

folder_walk walk_folder(std::string dir, std::vector<std::string> left_out) {
  folder_walk walk;
  result<fs::file_status> dir_status = read_status(dir);
  if (!dir_status.ok()) {
    walk.problems.push_back(dir + ": cannot be read: " + dir_status.error);
    return walk;
  }
  if (!fs::is_directory(dir_status.value)) {
    walk.problems.push_back(dir + ": is not a folder");
    return walk;
  }
  std::string stopped;  // why a path's own type could not be told
  std::string why = walk_below(dir, [&](const walked_path& found) {
    if (is_left_out(found.relative, left_out)) return walk_step::skip_below;
    if (!found.own_type.ok()) {
      stopped = found.own_type.error;
      return walk_step::stop;
    }
    fs::file_type type = found.own_type.value;
    if (type == fs::file_type::symlink) {
      walk.problems.push_back(found.path + ": is a symbolic link; stage the file itself");
    } else if (type == fs::file_type::directory) {
      walk.folders.push_back(found.relative);
    } else if (type == fs::file_type::regular) {
      result<long long> size = read_file_size(found.path);
      if (size.ok())
        walk.files.push_back({found.relative, size.value});
      else
        walk.problems.push_back(found.path + ": cannot be read: " + size.error);
    } else {
      walk.problems.push_back(found.path + ": is neither a file nor a folder");
    }
    return walk_step::go_on;
  });
  if (why.empty()) why = stopped;
  if (!why.empty()) walk.problems.push_back(dir + ": cannot be read: " + why);
  std::sort(walk.files.begin(), walk.files.end(),
            [](const walked_file& a, const walked_file& b) { return a.path < b.path; });
  std::sort(walk.folders.begin(), walk.folders.end());
  return walk;
}

staging_scan scan_staging(std::string staging_dir) {
  folder_walk walk = walk_folder(staging_dir, {});
  std::vector<std::string> misnamed = check_top_folders(staging_dir, walk.folders);
  walk.problems.insert(walk.problems.end(), misnamed.begin(), misnamed.end());
  return scan_staged_paths(staging_dir, walk);
}

staging_scan scan_staged_paths(std::string source_dir, folder_walk walk) {
  scanner scanning;
  scanning.staging_dir = source_dir;
  scanning.scan.folder = source_dir;
  scanning.scan.problems = walk.problems;
  for (const category_info& category : list_categories())
    scanning.scan.categories.push_back({category, {}});
  std::vector<std::string> all_files;
  for (const walked_file& file : walk.files) {
    all_files.push_back(file.path);
    scanning.sizes[file.path] = file.size;
  }
  std::set<std::string> told;
  std::vector<std::string> files = keep_publishable(&scanning, all_files, &told);
  std::vector<std::string> folders = keep_publishable(&scanning, walk.folders, &told);
  file_sorting sorting = sort_files(&scanning, files);
  add_placed_files(&scanning, sorting);
  report_empty_entry_folders(&scanning, files, folders);
  add_other_files(&scanning, sorting.others);
  if (scanning.scan.problems.empty() && count_staged_entries(scanning.scan) == 0)
    scanning.report("", "holds nothing to publish");
  return scanning.scan;
}

size_t count_staged_entries(staging_scan scan) {
  size_t count = 0;
  for (const staged_category& staged : scan.categories) count += staged.entries.size();
  return count;
}

std::vector<std::string> describe_staged(staging_scan scan, long long hundredths) {
  std::vector<std::string> lines;
  size_t all_files = 0;
  long long all_bytes = 0;
  for (const staged_category& staged : scan.categories) {
    if (staged.entries.empty()) continue;
    size_t files = 0;
    long long bytes = 0;
    for (const staged_entry& entry : staged.entries) {
      files += entry.files.size();
      for (const staged_file& file : entry.files) bytes += file.size;
    }
    lines.push_back("  " + get_manifest_path(staged.category, hundredths) + ": " +
                    std::to_string(staged.entries.size()) +
                    (staged.entries.size() == 1 ? " entry, " : " entries, ") + count_files(files) +
                    ", " + count_bytes(static_cast<std::uint64_t>(bytes)));
    all_files += files;
    all_bytes += bytes;
  }
  lines.push_back("  in all: " + count_files(all_files) + ", " +
                  count_bytes(static_cast<std::uint64_t>(all_bytes)));
  return lines;
}
