/*
 * Turns one category's parsed manifest for one version into a plan held as plain data.
 * plan_category walks the entries in manifest order and asks check_entry whether each one is safe.
 * For each safe entry it makes one fetch_request per file kind, and all of them share the folders
 * that list_entry_folders works out. With an index, only listed files get a fetch, and each
 * carries the listed hash and size plus the patches offer_patches finds. With a snapshot,
 * find_superseding_version stores, next to each fetch, the later version that writes the same file
 * again.
 */
#include "category_plan.h"

#include "local_path.h"

namespace {

// The folders a download into `local` needs, outermost first, each relative
// to the updater's folder.
std::vector<std::string> list_parent_folders(const std::string& local) {
  std::vector<std::string> folders;
  // Each '/' ends one folder prefix, so "../Program/Plugins/tool.dll" gives "..", "../Program" and
  // "../Program/Plugins". A path with no slash gives none, so a file beside the updater needs no
  // folder.
  for (size_t slash = local.find('/'); slash != std::string::npos;
       slash = local.find('/', slash + 1))
    folders.push_back(local.substr(0, slash));
  return folders;
}

// The folders made before each download of a safe entry's files: the
// category's own, or for other files every folder on the way to the file.
std::vector<std::string> list_entry_folders(const category_info& category,
                                            const manifest_entry& entry, const std::string& work_dir) {
  std::vector<std::string> folders;
  // Other files go wherever the manifest's second line points, so their folders come from that
  // mapped path itself. Other categories map one by one the folders the layout lists for the
  // entry.
  if (category.id == category_id::others)
    folders = list_parent_folders(map_local_path(entry.second).value);
  else
    for (const std::string& folder : list_folders_to_create(category, entry))
      folders.push_back(map_local_path(folder).value);
  // The work folder is joined last, so the mapping above stays relative. With work_dir
  // "inst/Updater", ".." becomes "inst/Updater/..".
  for (std::string& folder : folders) folder = join_path(work_dir, folder);
  return folders;
}

}  // namespace

long long find_superseding_version(const std::shared_ptr<const version_snapshot>& snapshot,
                                   long long hundredths, std::string local_file) {
  // With no snapshot, no later version is known, so nothing is superseded.
  if (!snapshot) return 0;
  // The file is looked up by its install path, so "..\Data\..\Data\a.txt" and "..\Data\a.txt"
  // reach the same snapshot entry.
  const snapshot_entry* last = find_snapshot_entry(*snapshot, get_install_path(local_file));
  // Only a version after this one and no later than the snapshot's own counts. With the snapshot
  // at 110, an entry at 105 supersedes version 104 but not 105, and one at 111 supersedes nothing.
  bool later = last && last->hundredths > hundredths && last->hundredths <= snapshot->hundredths;
  return later ? last->hundredths : 0;
}

std::string check_entry(const category_info& category, const manifest_entry& entry,
                        const plan_place& place) {
  std::vector<std::string> names;
  // The entry's name is checked in every category except the flag ones. A song's second line is
  // checked too, because it becomes the song's pack folder.
  if (category.kind != manifest_kind::flag) names.push_back(entry.name);
  if (category.id == category_id::songs) names.push_back(entry.second);
  for (const std::string& name : names) {
    std::string why = check_plain_name(name);
    if (!why.empty()) return why;
  }
  // Every file kind is mapped and measured, so one kind that lands outside the installation or
  // passes the length limit makes the whole entry unsafe. The first reason found is the one
  // returned.
  for (const std::string& kind : category.file_kinds) {
    result<std::string> local = map_local_path(get_local_file(category, entry, kind));
    if (!local.ok()) return local.error;
    std::string why = check_path_length(place.absolute_folder, local.value, place.longest_path);
    if (!why.empty()) return why;
  }
  // The empty string is the safe answer that plan_category tests for.
  return "";
}

std::vector<patch_offer> offer_patches(const version_index& index, std::string server_base,
                                       long long hundredths, std::string server_path) {
  std::vector<patch_offer> offers;
  // Each patch the index lists for this file becomes one offer. Its URL is built from `hundredths`
  // and the patch path, with the path escaped. Its expected content comes from the patch's own
  // entry. A file with no listed patches yields no offers.
  for (const listed_patch& patch : list_patches(index, server_path))
    offers.push_back({server_base + escape_url_path(to_str(hundredths) + "/" + patch.entry.path),
                      patch.base_sha256,
                      {true, patch.entry.sha256, patch.entry.size}});
  return offers;
}

category_plan plan_category(category_info category, long long hundredths,
                            std::vector<manifest_entry> entries, plan_place place) {
  category_plan plan;
  for (const manifest_entry& entry : entries) {
    planned_entry planned;
    planned.name = entry.name;
    planned.unsafe = check_entry(category, entry, place);
    // `first` is taken before this entry adds any fetch. So an unsafe entry, or one whose files
    // are all unlisted, still records where its fetches would start, with count 0.
    planned.first = plan.fetches.size();
    if (planned.unsafe.empty()) {
      // The folders are computed once per entry and copied into each of its fetches.
      std::vector<std::string> folders = list_entry_folders(category, entry, place.work_dir);
      for (const std::string& kind : category.file_kinds) {
        fetch_request fetch;
        fetch.url = get_file_url(place.server_base, category, hundredths, entry, kind);
        fetch.path = join_path(place.work_dir, map_local_path(get_local_file(category, entry, kind)).value);
        fetch.folders = folders;
        if (place.index) {
          // A file the index does not list is absent, and is not asked for.
          std::string server_path = get_server_file_path(category, entry, kind).substr(1);
          const index_entry* listed = find_index_entry(*place.index, server_path);
          // This skip adds neither a fetch nor a superseded_by value, so the two vectors stay
          // equal in length and count stays below the number of kinds.
          if (!listed) continue;
          fetch.expected = {true, listed->sha256, listed->size};
          fetch.patches = offer_patches(*place.index, place.server_base, hundredths, server_path);
        }
        plan.fetches.push_back(fetch);
        // The value is pushed right after its fetch, so superseded_by[i] belongs to fetches[i]
        // throughout the plan; fetch_planned_files relies on that.
        plan.superseded_by.push_back(find_superseding_version(
            place.snapshot, hundredths, get_local_file(category, entry, kind)));
        ++planned.count;
      }
    }
    // Every entry is recorded, safe or not, in manifest order, so the report can also name the
    // entries that were skipped.
    plan.entries.push_back(planned);
  }
  return plan;
}
