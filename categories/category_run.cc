/*
 * Runs one category for one version. It fetches the manifest, parses it, plans with plan_category,
 * downloads, and reports on the console. fetch_manifest checks the manifest against the version's
 * index when there is one. fetch_planned_files hands the fetches that are not superseded to the
 * remote in one batch and feeds each result into an ordered_report, which prints entries in
 * manifest order however the files finish. write_summary prints the closing lists, and
 * run_category returns the first failure, or success with the latest version that left a file
 * unfetched.
 */
#include "category_run.h"

#include <algorithm>

#include "category_plan.h"
#include "content_hash.h"
#include "diagnostics.h"
#include "manifest.h"
#include "ordered_report.h"
#include "platform.h"

namespace {

const char kNotFoundHeading[] = "\nNot found on the server:\n\n";

// How many times a manifest that does not match the index is fetched.
const int kManifestTries = 3;

// The category's manifest. With an index, one it does not list is absent
// without a request, and one it lists must be there and match it.
fetch_result fetch_manifest(const update_target& target, const category_info& category,
                           long long hundredths, const std::string& url) {
  // Without an index, the manifest is taken as the server gives it, unchecked.
  if (!target.index) return target.remote.fetch_text(url);
  const index_entry* listed =
      find_index_entry(*target.index, get_manifest_path(category, hundredths));
  fetch_result text;
  // A manifest the index does not list means this version has nothing for the category, so no
  // request is made.
  if (!listed) {
    text.outcome = transfer_outcome::absent;
    return text;
  }
  // Only a mismatch goes round again; every other outcome returns from inside the loop.
  for (int tries = 1; tries <= kManifestTries; ++tries) {
    text = target.remote.fetch_text(url);
    // The index vouches for this manifest, so its absence is a failure that running later can
    // cure, not an empty category.
    if (text.outcome == transfer_outcome::absent) {
      text.outcome = transfer_outcome::failed;
      text.error = kListedButAbsent;
      text.remedy = fault_remedy::run_again_later;
    }
    if (text.outcome != transfer_outcome::arrived) return text;
    content_check expected{true, listed->sha256, listed->size};
    content_hasher hasher = start_hash();
    add_to_hash(hasher, text.body.data(), text.body.size());
    result<std::string> sha256 = finish_hash(hasher);
    // A hashing failure is returned at once rather than retried, since fetching again would not
    // change it.
    if (!sha256.ok()) {
      text.outcome = transfer_outcome::failed;
      text.error = sha256.error;
      return text;
    }
    // Both the size and the hash must match. The cast makes the size comparable with the signed
    // listed size.
    if (static_cast<long long>(text.body.size()) == listed->size && sha256.value == listed->sha256)
      return text;
    text.outcome = transfer_outcome::failed;
    text.error = describe_mismatch(static_cast<long long>(text.body.size()), sha256.value, expected);
    text.remedy = fault_remedy::tell_operator;
  }
  // After kManifestTries mismatches, the last failure is returned with the operator as the one to
  // act.
  return text;
}

// Fetches the plan's files, writing each entry's progress as it ends.
ordered_report fetch_planned_files(const update_target& target, const category_plan& plan) {
  std::ostream& out = *target.out;
  std::ostream& err = *target.err;
  ordered_report report = start_report(plan);
  live_status status;
  status.enabled = target.live_status;
  // A superseded file has arrived as far as the console tells; the rest are
  // fetched, each known by its place in the plan.
  std::vector<fetch_request> fetches;
  std::vector<size_t> plan_index;
  for (size_t f = 0; f < plan.fetches.size(); ++f) {
    // The size check lets a plan with no superseded_by values fetch everything. A superseded file
    // is recorded as arrived under its plan index without any request, so its entry ends and
    // prints like any other.
    if (f < plan.superseded_by.size() && plan.superseded_by[f] > 0) {
      fetch_result arrived;
      arrived.outcome = transfer_outcome::arrived;
      note_fetch_done(&report, f, arrived);
      continue;
    }
    // The fetch list is compacted, and plan_index[i] holds the plan position of fetches[i].
    fetches.push_back(plan.fetches[f]);
    plan_index.push_back(f);
  }
  fetch_events events;
  events.on_done = [&](size_t f, fetch_result result) {
    // The remote numbers its results by position in the compact list, so each is mapped back to
    // its plan position before it reaches the report. Then every entry that has now ended in order
    // is printed.
    note_fetch_done(&report, plan_index[f], result);
    write_ended_entries(&report, plan, out, err, &status);
  };
  events.on_bytes = [&](long long bytes) {
    // The live status is drawn from the report's ended count against all of the plan's fetches,
    // superseded ones included.
    draw_progress(out, &status, report.ended_count, plan.fetches.size(), bytes);
  };
  events.on_warning = [&](std::string text) {
    // The status line is erased first so the warning does not land in the middle of it.
    erase_status(out, &status);
    write_warning(out, err, text);
  };
  write_ended_entries(&report, plan, out, err, &status);  // entries skipped before the first fetch
  // The call is skipped when nothing is left to fetch, as when every entry was unsafe or
  // superseded.
  if (!fetches.empty()) target.remote.fetch_files(fetches, events);
  // The status line is cleared before the final writes so they start on a clean line.
  erase_status(out, &status);
  write_ended_entries(&report, plan, out, err, &status);
  return report;
}

// The category's closing messages once every entry has ended.
void write_summary(const update_target& target, const category_info& category, long long hundredths,
                   const ordered_report& report) {
  std::ostream& out = *target.out;
  // A flag category installs one fixed file. If it did not arrive, the version announced it in
  // vain, which is reported as a warning rather than a failure.
  if (category.kind == manifest_kind::flag) {
    if (report.added.empty()) {
      write_warning(out, *target.err,
                    "update " + format_version(hundredths) + " announces " + category.fixed_name +
                        category.file_kinds[0] + " but the server does not have it; it was not installed.");
    } else {
      out << category.messages.done;
    }
    return;
  }
  out << category.messages.done;
  // Names go through to_console_text so that control bytes from a manifest reach the console
  // escaped.
  if (category.lists_names)
    for (const std::string& name : report.added) out << to_console_text(name) << "\n";
  if (!report.not_found.empty()) {
    out << kNotFoundHeading;
    for (const std::string& name : report.not_found) out << to_console_text(name) << "\n";
  }
}

}  // namespace

category_result run_category(category_info category, long long hundredths, update_target target) {
  std::ostream& out = *target.out;
  std::ostream& err = *target.err;
  out << category.messages.looking;

  std::string url = get_manifest_url(target.server_base, category, hundredths);
  fetch_result manifest_text = fetch_manifest(target, category, hundredths, url);
  // A failed manifest stops the category, with its URL and the remedy that fetch_manifest chose.
  if (manifest_text.outcome == transfer_outcome::failed)
    return {fail(url + ": " + manifest_text.error), manifest_text.remedy};
  // An absent manifest and one that does not count look the same to the user: nothing new, and an
  // ok result.
  if (manifest_text.outcome == transfer_outcome::absent ||
      !manifest_counts(category.kind, manifest_text.body)) {
    out << category.messages.nothing_new;
    return category_result();
  }

  out << category.messages.downloading;
  parsed_manifest manifest = parse_manifest(category.kind, manifest_text.body, category.fixed_name);
  warning_tally manifest_warnings;
  // Parse warnings are tallied, and write_held_back then reports the ones held back in a single
  // line.
  for (const std::string& warning : manifest.warnings)
    write_tallied_warning(out, err, &manifest_warnings, url + ": " + warning);
  write_held_back(out, err, manifest_warnings, "warnings about " + url);
  // The starting percentage is printed before any file is requested.
  out << "\n0%\n";

  // The absolute folder and kLongestPath give check_entry its limit on path length.
  plan_place place{target.server_base, target.work_dir, get_absolute_path(target.work_dir),
                   kLongestPath, target.index, target.snapshot};
  category_plan plan = plan_category(category, hundredths, manifest.entries, place);
  ordered_report report = fetch_planned_files(target, plan);
  if (!report.ok) return {fail(report.error), report.remedy};
  // Never claim what did not arrive, even if the fetches broke their word.
  if (!is_report_complete(report, plan)) return fail(url + ": the transfers ended before every file did");
  // Skipped-entry warnings that were held back during the fetches are counted here in one line.
  write_held_back(out, err, report.skipped, "skipped entries of " + url);
  write_summary(target, category, hundredths, report);
  category_result result;
  // left_to is the largest superseded_by value; for example {105, 0, 0, 105} gives 105. It stays 0
  // when nothing was superseded.
  for (long long later : plan.superseded_by) result.left_to = std::max(result.left_to, later);
  return result;
}

// Each get_ function only fixes the category for run_category.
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
