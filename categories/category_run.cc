#include "category_run.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include "diagnostics.h"
#include "local_path.h"
#include "manifest.h"
#include "status_line.h"
#include "content_hash.h"
#include "platform.h"
#include "replace_file.h"

namespace {

const char kNotFoundHeading[] = "\nNot found on the server:\n\n";

// Why an entry must not be touched, or empty when it is safe: every name must
// stand as one folder or file name and every local path must stay inside the
// installation.
// `folder` is the absolute form of the updater's folder.
std::string check_entry(const category_info& category, const manifest_entry& entry,
                        const std::string& folder) {
  std::vector<std::string> names;
  if (category.kind != manifest_kind::flag) names.push_back(entry.name);
  if (category.id == category_id::songs) names.push_back(entry.second);
  for (const std::string& name : names) {
    std::string why = check_plain_name(name);
    if (!why.empty()) return why;
  }
  for (const std::string& kind : category.file_kinds) {
    local_path_result local = map_local_path(get_local_file(category, entry, kind));
    if (!local.safe) return local.why;
    std::string why = check_path_length(folder, local.path, kLongestPath);
    if (!why.empty()) return why;
  }
  return "";
}

// The folders a download into `local` needs, outermost first, each relative
// to the updater's folder.
std::vector<std::string> list_parent_folders(const std::string& local) {
  std::vector<std::string> folders;
  for (size_t slash = local.find('/'); slash != std::string::npos;
       slash = local.find('/', slash + 1))
    folders.push_back(local.substr(0, slash));
  return folders;
}

// The folders made before each download of a safe entry's files: the
// category's own, or for other files every folder on the way to the file.
std::vector<std::string> list_entry_folders(const category_info& category,
                                            const manifest_entry& entry) {
  if (category.id == category_id::others)
    return list_parent_folders(map_local_path(entry.second).path);
  std::vector<std::string> folders;
  for (const std::string& folder : list_folders_to_create(category, entry))
    folders.push_back(map_local_path(folder).path);
  return folders;
}

// How many times a manifest that does not match the index is fetched.
const int kManifestTries = 3;

// The category's manifest. With an index, one it does not list is absent
// without a request, and one it lists must be there and match it.
text_result fetch_manifest(const update_target& target, const category_info& category,
                           long long hundredths, const std::string& url) {
  if (!target.index) return target.remote.fetch_text(url);
  const index_entry* listed =
      find_index_entry(*target.index, get_manifest_path(category, hundredths));
  text_result text;
  if (!listed) {
    text.outcome = transfer_outcome::absent;
    return text;
  }
  for (int tries = 1; tries <= kManifestTries; ++tries) {
    text = target.remote.fetch_text(url);
    if (text.outcome == transfer_outcome::absent) {
      text.outcome = transfer_outcome::failed;
      text.error = "the version's index lists it, but the server does not have it";
      return text;
    }
    if (text.outcome == transfer_outcome::failed) return text;
    content_check expected{true, listed->sha256, listed->size};
    std::string sha256 = compute_sha256(text.body);
    if (static_cast<long long>(text.body.size()) == listed->size && sha256 == listed->sha256)
      return text;
    text.outcome = transfer_outcome::failed;
    text.error = describe_mismatch(static_cast<long long>(text.body.size()), sha256, expected);
  }
  return text;
}

std::string format_progress(int i, int n) {
  char line[64];
  std::snprintf(line, sizeof line, "%.2f%% downloaded\n", compute_progress(i, n));
  return line;
}

}  // namespace

double compute_progress(int i, int n) {
  float hundred_times_i = 100.0f * static_cast<float>(i);
  return static_cast<double>(hundred_times_i / static_cast<float>(n));
}

category_result run_category(category_info category, long long hundredths, update_target target) {
  std::ostream& out = *target.out;
  std::ostream& err = *target.err;
  category_result result;
  out << category.messages.looking;

  std::string url = get_manifest_url(target.server_base, category, hundredths);
  text_result content_song_txt = fetch_manifest(target, category, hundredths, url);
  if (content_song_txt.outcome == transfer_outcome::failed) {
    result.failed = true;
    result.error = url + ": " + content_song_txt.error;
    return result;
  }
  if (content_song_txt.outcome == transfer_outcome::absent ||
      !manifest_counts(category.kind, content_song_txt.body)) {
    out << category.messages.nothing_new;
    return result;
  }

  out << category.messages.downloading;
  parsed_manifest manifest =
      parse_manifest(category.kind, content_song_txt.body, category.fixed_name);
  std::string absolute_folder = get_absolute_path(target.work_dir);
  warning_tally manifest_warnings, skipped;
  for (const std::string& warning : manifest.warnings)
    write_tallied_warning(out, err, &manifest_warnings, url + ": " + warning);
  write_held_back(out, err, manifest_warnings, "warnings about " + url);
  int limite = static_cast<int>(manifest.entries.size());
  out << "\n0%\n";

  // Every file of every safe entry, in manifest order, fetched as one batch.
  struct entry_files {
    std::string unsafe;   // why the entry is skipped; empty when it is safe
    size_t first = 0;     // its first fetch in the batch
    size_t count = 0;
  };
  std::vector<entry_files> entries(manifest.entries.size());
  std::vector<file_fetch> fetches;
  std::vector<size_t> entry_of;  // by fetch
  for (size_t e = 0; e < manifest.entries.size(); ++e) {
    const manifest_entry& entry = manifest.entries[e];
    entries[e].unsafe = check_entry(category, entry, absolute_folder);
    entries[e].first = fetches.size();
    if (!entries[e].unsafe.empty()) continue;
    for (const std::string& kind : category.file_kinds) {
      file_fetch fetch{get_file_url(target.server_base, category, hundredths, entry, kind),
                       join_path(target.work_dir,
                                 map_local_path(get_local_file(category, entry, kind)).path),
                       content_check()};
      if (target.index) {
        // A file the index does not list is absent, and is not asked for.
        const index_entry* listed =
            find_index_entry(*target.index, get_server_file_path(category, entry, kind).substr(1));
        if (!listed) continue;
        fetch.expected = {true, listed->sha256, listed->size};
      }
      fetches.push_back(fetch);
      entry_of.push_back(e);
      ++entries[e].count;
    }
  }

  // Fetches end in any order; an entry's messages wait until every entry
  // before it has ended, so the console reads as if they ended one by one.
  std::vector<bool> ended(fetches.size(), false);
  std::vector<transfer_result> results(fetches.size());
  std::vector<std::string> added, not_found;
  size_t shown = 0;  // entries whose progress line is out
  size_t ended_count = 0;
  live_status status;
  status.enabled = target.live_status;
  auto show_ended_entries = [&] {
    while (!result.failed && shown < entries.size()) {
      const entry_files& files = entries[shown];
      const manifest_entry& entry = manifest.entries[shown];
      if (!files.unsafe.empty()) {
        erase_status(out, &status);
        write_tallied_warning(out, err, &skipped,
                              "skipped \"" + show_name(entry.name) + "\": " + files.unsafe);
      } else {
        bool arrived = false;
        for (size_t f = files.first; f < files.first + files.count; ++f) {
          if (!ended[f]) return;
          if (results[f].outcome == transfer_outcome::failed) {
            result.failed = true;
            result.error = show_name(fetches[f].url) + " (for " + show_name(fetches[f].path) +
                           "): " + results[f].error;
            return;
          }
          arrived = arrived || results[f].outcome == transfer_outcome::arrived;
        }
        (arrived ? added : not_found).push_back(entry.name);
      }
      ++shown;
      erase_status(out, &status);
      out << format_progress(static_cast<int>(shown), limite);
    }
  };
  // Partial downloads of files this category still wants are resumed; any
  // other partial beside them is of content no index asks for any more.
  std::set<std::string> wanted_partials;
  for (const file_fetch& fetch : fetches)
    if (fetch.expected.known) wanted_partials.insert(get_partial_path(fetch.path, fetch.expected.sha256));
  fetch_events events;
  events.on_start = [&](size_t f) {
    const manifest_entry& entry = manifest.entries[entry_of[f]];
    // A folder that cannot be made is passed over: the download into it
    // fails after, naming the file and the reason.
    for (const std::string& folder : list_entry_folders(category, entry))
      (void)make_folder(join_path(target.work_dir, folder));
    std::string stale = remove_stale_temps_beside(fetches[f].path, wanted_partials);
    if (stale.empty()) return;
    erase_status(out, &status);
    write_warning(out, err, stale);
  };
  events.on_done = [&](size_t f, transfer_result transfer) {
    ended[f] = true;
    ++ended_count;
    results[f] = transfer;
    show_ended_entries();
  };
  events.on_bytes = [&](long long bytes) {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - status.started).count();
    draw_status(out, &status, format_status(ended_count, fetches.size(), bytes, seconds));
  };
  show_ended_entries();  // entries skipped before the first fetch
  if (!fetches.empty()) target.remote.fetch_files(fetches, events);
  erase_status(out, &status);
  show_ended_entries();
  if (result.failed) return result;
  if (shown < entries.size()) {
    // Never claim what did not arrive, even if the fetches broke their word.
    result.failed = true;
    result.error = url + ": the transfers ended before every file did";
    return result;
  }
  write_held_back(out, err, skipped, "skipped entries of " + url);

  if (category.kind == manifest_kind::flag) {
    if (added.empty()) {
      write_warning(out, err,
                    "update " + format_version(hundredths) + " announces " + category.fixed_name +
                        category.file_kinds[0] +
                        " but the server does not have it; it was not installed.");
    } else {
      out << category.messages.done;
    }
    return result;
  }
  out << category.messages.done;
  if (category.lists_names)
    for (const std::string& name : added) out << to_console_text(name) << "\n";
  if (!not_found.empty()) {
    out << kNotFoundHeading;
    for (const std::string& name : not_found) out << to_console_text(name) << "\n";
  }
  return result;
}

category_result get_songs(long long hundredths, update_target target) {
  return run_category(describe_category(category_id::songs), hundredths, target);
}
category_result get_nonstops(long long hundredths, update_target target) {
  return run_category(describe_category(category_id::nonstops), hundredths, target);
}
category_result get_onis(long long hundredths, update_target target) {
  return run_category(describe_category(category_id::onis), hundredths, target);
}
category_result get_cdtitles(long long hundredths, update_target target) {
  return run_category(describe_category(category_id::cdtitles), hundredths, target);
}
category_result get_metrics(long long hundredths, update_target target) {
  return run_category(describe_category(category_id::metrics), hundredths, target);
}
category_result get_ejecutable(long long hundredths, update_target target) {
  return run_category(describe_category(category_id::ejecutable), hundredths, target);
}
category_result get_others(long long hundredths, update_target target) {
  return run_category(describe_category(category_id::others), hundredths, target);
}
