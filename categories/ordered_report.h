// The console transcript of a category's files. Fetches end in any order;
// an entry's messages wait until every entry before it has ended, so the
// console reads as if they ended one by one. Writes only to the streams it
// is given.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "category_plan.h"
#include "diagnostics.h"
#include "status_line.h"

// Why a file the version's index lists has not arrived when the server
// answers that it lacks it: the server does not hold the whole version.
extern const char kListedButAbsent[];

// Not ok once a fetch failed: `error` says which file failed first, in
// manifest order, and why.
struct ordered_report : mendable_result {
  std::vector<bool> ended;            // by fetch
  std::vector<fetch_result> results;  // by fetch
  size_t ended_count = 0;
  size_t shown = 0;                   // entries whose progress line is out
  std::vector<std::string> added;     // entries of which a file arrived
  std::vector<std::string> not_found; // safe entries of which none did
  warning_tally skipped;
};

// A report for `plan` with nothing ended yet.
ordered_report start_report(const category_plan& plan);

// Notes that fetch `index` of the plan ended with `result`.
void note_fetch_done(ordered_report* report, size_t index, fetch_result result);

// Writes, in manifest order, the progress line of every entry not yet shown
// whose fetches have all ended (a warning first for an unsafe one), up to the
// first entry still waiting or the first failed fetch, which ends the report.
// A file the version's index lists that the server answers as absent is a
// failed fetch too: the server does not hold all of the version.
// `status` is erased before anything is written.
void write_ended_entries(ordered_report* report, const category_plan& plan, std::ostream& out,
                         std::ostream& err, live_status* status);

// True when every entry of the plan is shown and none failed.
bool is_report_complete(const ordered_report& report, const category_plan& plan);

// The progress value after entry `i` of `n`, formed as the console shows it:
// 100 * i first, then divided by n, in single precision.
double compute_progress(int i, int n);

// The progress line after entry `i` of `n`, e.g. "29.38% downloaded\n".
std::string format_progress(int i, int n);
