#include "update_run.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "install_run.h"
#include "layout.h"
#include "remedy_text.h"
#include "running_program.h"
#include "snapshot.h"
#include "version_check.h"
#include "version_index.h"
#include "version_record.h"

const char kBanner[] =
    "------------------------------------------------\n"
    "------------------------------------------------\n"
    "Data update for Korvanth Online Project\n"
    "------------------------------------------------\n"
    "------------------------------------------------\n\n";

const char kUpToDateNow[] = "YOUR GAME IS NOW UP TO DATE!!!\n";

const char kUpdaterUpdatedNote[] =
    "The updater itself was updated: the new program runs from its next start.\n";

namespace {

const char kVersionRule[] = "--------------------\n";
const char kRunAgainLater[] = "Run the updater again later.";

void report_error(update_target target, std::string text) {
  write_error(*target.out, *target.err, text);
}

// Adds the addresses of the index of `hundredths` and, when a key checks
// it, of its signature.
void add_index_urls(long long hundredths, const update_target& target, std::vector<std::string>* urls) {
  urls->push_back(target.server_base + get_index_path(hundredths));
  if (!target.public_key.empty()) urls->push_back(target.server_base + get_signature_path(hundredths));
}

// Asks for the snapshot of `last` and the index of `first` (with their
// signatures when a key checks them) in one round trip, not one each.
void ask_snapshot_and_first_index(long long first, long long last, const update_target& target) {
  if (!target.remote.prefetch_texts) return;
  std::vector<std::string> urls = {target.server_base + get_snapshot_path(last)};
  if (!target.public_key.empty()) urls.push_back(target.server_base + get_snapshot_signature_path(last));
  add_index_urls(first, target, &urls);
  target.remote.prefetch_texts(urls);
}

// The addresses of the manifests of `hundredths` that `index` lists; all of
// them without an index.
std::vector<std::string> list_manifest_urls(long long hundredths,
                                            const std::shared_ptr<const version_index>& index,
                                            const update_target& target) {
  std::vector<std::string> urls;
  for (const category_info& category : list_categories())
    if (!index || find_index_entry(*index, get_manifest_path(category, hundredths)))
      urls.push_back(get_manifest_url(target.server_base, category, hundredths));
  return urls;
}

// Asks for the manifests of `hundredths` that its `index` lists, with the
// index of `next` (0: none), in one round trip. Where the remote steps can
// queue texts, checks `next` at once (into `*next_check`, reported when its
// turn comes) and queues its manifests, with the index after it up to
// `last`, to go out with this version's files.
void fetch_texts_ahead(long long hundredths, const std::shared_ptr<const version_index>& index,
                       long long next, long long last, const update_target& target,
                       std::optional<version_check>* next_check) {
  if (target.remote.prefetch_texts) {
    std::vector<std::string> texts = list_manifest_urls(hundredths, index, target);
    if (next > 0) add_index_urls(next, target, &texts);
    target.remote.prefetch_texts(texts);  // nothing to ask for when all came ahead
  }
  if (next > 0 && target.remote.prefetch_texts && target.remote.queue_texts) {
    *next_check = check_version(next, target, target.public_key);
    if ((*next_check)->ok) {
      std::vector<std::string> texts = list_manifest_urls(next, (*next_check)->index, target);
      if (next < last) add_index_urls(next + 1, target, &texts);
      target.remote.queue_texts(texts);
    }
  }
}

// Turns `check` of version `hundredths` into what it means on this server:
// a version without an index, where the server publishes indexes, is one
// that is not yet wholly on it. Asks the server at most once per run.
version_check judge_check(version_check check, long long hundredths, const update_target& target,
                          run_context* run) {
  if (check.index) run->publishes_indexes = true;
  if (!check.index_absent) return check;
  if (!run->publishes_indexes) {
    index_presence presence = ask_publishes_indexes(run->installed, target);
    if (!presence.ok) return {fail(presence.error), presence.remedy};
    run->publishes_indexes = presence.present;
  }
  return judge_absent_index(check, hundredths, target, *run->publishes_indexes);
}

}  // namespace

category_result get_actualization(long long hundredths, update_target target, run_context* run) {
  version_check check = run->checked_ahead ? *run->checked_ahead
                                           : check_version(hundredths, target, target.public_key);
  run->checked_ahead.reset();
  check = judge_check(check, hundredths, target, run);
  if (!check.ok) return {fail(check.error), check.remedy};
  target.index = check.index;
  long long next = hundredths < run->last ? hundredths + 1 : 0;
  fetch_texts_ahead(hundredths, target.index, next, run->last, target, &run->checked_ahead);
  category_result whole;
  for (auto get_category : {get_songs, get_nonstops, get_onis, get_cdtitles, get_metrics,
                            get_ejecutable, get_others}) {
    category_result result = get_category(hundredths, target);
    if (!result.ok) return result;
    whole.left_to = std::max(whole.left_to, result.left_to);
  }
  return whole;
}

int get_total_actualization(update_target target) {
  std::ostream& out = *target.out;
  version_status user_version = get_user_version(target.work_dir);
  if (!user_version.ok) {
    report_error(target, user_version.error +
                             (has_user_version(target.work_dir) ? "" : std::string("\n") + kInstallHint));
    return 1;
  }
  web_version_status web_version = get_web_version(target.server_base, target.remote.fetch_text);
  if (!web_version.ok) {
    report_error(target, web_version.error + "\nNothing was changed; the installed version stays " +
                             format_version(user_version.hundredths) + ".\n" +
                             describe_remedy(web_version.remedy, kRunAgainLater, kRunAgainLater));
    return 1;
  }
  if (user_version.hundredths == web_version.hundredths) {
    out << "YOUR GAME IS UP TO DATE!!!!!!\n";
    return 0;
  }

  // The snapshot only spares the fetches of files that a later version of
  // the run replaces, so a run of one version needs none; a run that is up to
  // date makes one request.
  if (web_version.hundredths > user_version.hundredths + 1) {
    ask_snapshot_and_first_index(user_version.hundredths + 1, web_version.hundredths, target);
    snapshot_check snapshot = check_snapshot(web_version.hundredths, target, target.public_key);
    if (!snapshot.ok && snapshot.remedy == fault_remedy::tell_operator) {
      // The snapshot only spares fetches, and every file is still checked
      // against its version's signed index, so the run can do without it;
      // that is what lets an updater with a retired key reach the version
      // that brings its successor.
      write_warning(out, *target.err,
                    snapshot.error + "; it is not used, and each version's files are fetched.");
      snapshot = snapshot_check();
    }
    if (!snapshot.ok) {
      report_error(target, snapshot.error + "\nNothing was changed; the installed version stays " +
                               format_version(user_version.hundredths) + ".\n" +
                               describe_remedy(snapshot.remedy, kRunAgainLater, kRunAgainLater));
      return 1;
    }
    target.snapshot = snapshot.snapshot;
  }

  run_context run;
  run.installed = user_version.hundredths;
  run.last = web_version.hundredths;
  // The latest version of which every file is in place, and the latest to
  // which an applied version left a file.
  long long whole_through = user_version.hundredths;
  long long left_to = 0;
  for (long long cont = user_version.hundredths + 1; cont <= web_version.hundredths; ++cont) {
    out << kVersionRule << "Applying update " << format_version(cont) << "\n"
        << kVersionRule << "\n";
    category_result result = get_actualization(cont, target, &run);
    if (result.ok) {
      // A version that left a file to a later one is whole only once that
      // later one is.
      left_to = std::max(left_to, result.left_to);
      if (left_to <= cont) whole_through = cont;
      continue;
    }

    std::string version = format_version(cont);
    std::string text = "update " + version + " could not be completed.\n" + result.error + "\n";
    if (result.remedy == fault_remedy::tell_operator && was_running_program_replaced()) {
      // The new updater may well hold the key that the later versions are
      // signed with: it is the operator's way of changing keys.
      text += "The updater itself was updated during this run; the new one may accept this update.\n";
      result.remedy = fault_remedy::run_again;
    }
    if (result.remedy == fault_remedy::run_again_later)
      text += "The server does not hold all of update " + version + " yet.\n";
    if (whole_through == user_version.hundredths) {
      text += "No update was completed; the installed version stays " +
              format_version(user_version.hundredths) + ".\n";
    } else {
      std::string error = set_user_version(target.work_dir, whole_through);
      if (!error.empty()) {
        report_error(target, text + error);
        return 1;
      }
      text += "Updates up to " + format_version(whole_through) +
              " were completed and recorded.\n";
    }
    report_error(target, text + describe_remedy(result.remedy,
                                                "Run the updater again to continue from there.",
                                                "Run the updater again later to continue from there."));
    return 1;
  }

  out << kUpToDateNow;
  std::string error = set_user_version(target.work_dir, web_version.hundredths);
  if (!error.empty()) {
    report_error(target, error);
    return 1;
  }
  return 0;
}
