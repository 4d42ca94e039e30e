/*
 * Keeps a record of which plan fetches have ended and with what result, and turns it into console
 * lines in manifest order. start_report sizes that record to the plan's fetches, and
 * note_fetch_done fills its slots as fetches end in any order. write_ended_entries then moves the
 * `shown` cursor over entries whose fetches have all ended. It stops at the first entry still
 * waiting, or at the first failed fetch, which sets ok to false. is_report_complete holds once the
 * cursor has passed every entry and the report is still ok.
 */
#include "ordered_report.h"

#include <cstdio>

const char kListedButAbsent[] = "the version's index lists it, but the server does not have it";

namespace {

void fail_report(ordered_report* report, const fetch_request& fetch, std::string why,
                 fault_remedy remedy) {
  report->ok = false;
  report->error = show_name(fetch.url) + " (for " + show_name(fetch.path) + "): " + why;
  report->remedy = remedy;
}

// Whether entry `e`'s fetches have all ended; sets `*arrived` when a file of
// it arrived, and fails the report at its first failed fetch.
bool has_entry_ended(ordered_report* report, const category_plan& plan, const planned_entry& e,
                     bool* arrived) {
  // An entry owns the contiguous fetches [first, first + count); a count of 0 ends at once with
  // nothing arrived.
  for (size_t f = e.first; f < e.first + e.count; ++f) {
    if (!report->ended[f]) return false;
    const fetch_result& result = report->results[f];
    if (result.outcome == transfer_outcome::failed) {
      fail_report(report, plan.fetches[f], result.error, result.remedy);
      return false;
    }
    // An absent answer fails only when the fetch expected a known file; otherwise the fetch simply
    // did not arrive.
    if (result.outcome == transfer_outcome::absent && plan.fetches[f].expected.known) {
      fail_report(report, plan.fetches[f], kListedButAbsent, fault_remedy::run_again_later);
      return false;
    }
    *arrived = *arrived || result.outcome == transfer_outcome::arrived;
  }
  return true;
}

}  // namespace

ordered_report start_report(const category_plan& plan) {
  ordered_report report;
  report.ended.assign(plan.fetches.size(), false);
  report.results.resize(plan.fetches.size());
  return report;
}

void note_fetch_done(ordered_report* report, size_t index, fetch_result result) {
  // An index out of range, or one already ended, is ignored, so a fetch's first result stays and
  // ended_count counts each fetch once.
  if (index >= report->ended.size() || report->ended[index]) return;
  report->ended[index] = true;
  report->results[index] = result;
  ++report->ended_count;
}

void write_ended_entries(ordered_report* report, const category_plan& plan, std::ostream& out,
                         std::ostream& err, live_status* status) {
  int total = static_cast<int>(plan.entries.size());
  // Once ok is false the loop never runs again, so nothing at or after the failed entry is
  // written.
  while (report->ok && report->shown < plan.entries.size()) {
    const planned_entry& entry = plan.entries[report->shown];
    // An unsafe entry has no fetches to wait for; it is warned about and passed, going to neither
    // added nor not_found.
    if (!entry.unsafe.empty()) {
      erase_status(out, status);
      write_tallied_warning(out, err, &report->skipped,
                            "skipped \"" + show_name(entry.name) + "\": " + entry.unsafe);
    } else {
      bool arrived = false;
      // Returning leaves `shown` on this entry, so the next call resumes from it.
      if (!has_entry_ended(report, plan, entry, &arrived)) return;
      (arrived ? report->added : report->not_found).push_back(entry.name);
    }
    ++report->shown;
    erase_status(out, status);
    out << format_progress(static_cast<int>(report->shown), total);
  }
}

bool is_report_complete(const ordered_report& report, const category_plan& plan) {
  return report.ok && report.shown == plan.entries.size();
}

double compute_progress(int i, int n) {
  // For 2 of 3 this is 200.0f / 3.0f, about 66.67, widened to double only after the division.
  float hundred_times_i = 100.0f * static_cast<float>(i);
  return static_cast<double>(hundred_times_i / static_cast<float>(n));
}

std::string format_progress(int i, int n) {
  char line[64];
  std::snprintf(line, sizeof line, "%.2f%% downloaded\n", compute_progress(i, n));
  return line;
}
