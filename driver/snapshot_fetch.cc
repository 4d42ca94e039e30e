/*
 * Finds the installation's files that are not whole and fetches them again. find_damaged hashes
 * files on up to four threads that claim indexes from one atomic counter while the calling thread
 * redraws progress every 20 ms; results land in a vector indexed like the checks, so their order
 * survives. fetch_again offers patches where an older copy can be read, hands every fetch to
 * target.remote.fetch_files, and folds the per-file outcomes into one report.
 */
#include "snapshot_fetch.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "diagnostics.h"
#include "installed_file.h"
#include "interrupt.h"
#include "platform.h"
#include "patch_path.h"
#include "status_line.h"
#include "version_check.h"

namespace {

// How many files are read at once: on a fast drive hashing, not reading,
// limits the check, and files hash apart from each other.
unsigned count_check_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may report 0; the count is clamped to 1..4, so 0 gives 1, 2 gives 2 and
  // 16 gives 4.
  return cores < 1 ? 1 : cores > 4 ? 4 : cores;
}

// True when the file `path` is there to be read.
bool can_read(const std::string& path) { return open_for_reading(path).ok(); }

// Offers each of `damaged` whose file is there, though not as it must be,
// the patches that the index of the version that wrote it lists for it. An
// index that cannot be had or is not vouched for offers none: those files
// are fetched whole, as they always were.
void add_patch_offers(const update_target& target, std::vector<planned_check>* damaged) {
  // Each version's index is checked at most once per call; a failed check stores nullptr so it is
  // not asked again.
  std::map<long long, std::shared_ptr<const version_index>> indexes;
  for (planned_check& check : *damaged) {
    // Small files and files not there to read get no patch offer and are fetched whole.
    if (check.fetch.expected.size < kPatchMinimumBytes || !can_read(check.fetch.path)) continue;
    auto found = indexes.find(check.hundredths);
    if (found == indexes.end()) {
      version_check version = check_version(check.hundredths, target, target.public_key);
      found = indexes.emplace(check.hundredths, version.ok ? version.index : nullptr).first;
    }
    if (found->second)
      check.fetch.patches =
          offer_patches(*found->second, target.server_base, check.hundredths, check.server_path);
  }
}

}  // namespace

result<std::vector<planned_check>> find_damaged(const update_target& target,
                                                const std::vector<planned_check>& checks) {
  std::ostream& out = *target.out;
  // Each starts as whole, so only a file hashed as something else counts as damaged.
  std::vector<file_state> states(checks.size(), file_state::whole);
  std::atomic<size_t> next{0}, done{0};
  std::atomic<long long> bytes{0};
  auto check_files = [&] {
    // next++ hands each index to exactly one thread; an interrupt ends the loop with done below
    // the count.
    for (size_t i = next++; i < checks.size() && !was_interrupted(); i = next++) {
      const fetch_request& fetch = checks[i].fetch;
      if (checks[i].unsafe.empty())
        states[i] = check_installed_file(fetch.path, fetch.expected.sha256, fetch.expected.size);
      if (checks[i].unsafe.empty() && states[i] == file_state::whole)
        bytes += fetch.expected.size;
      ++done;
    }
  };
  live_status status;
  status.enabled = target.live_status;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < count_check_threads(); ++t) threads.emplace_back(check_files);
  // Redrawn every 20 ms until every check is done or the player interrupts.
  while (done < checks.size() && !was_interrupted()) {
    draw_progress(out, &status, done, checks.size(), bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Joined before states is read, since the threads write into it.
  for (std::thread& thread : threads) thread.join();
  erase_status(out, &status);
  if (done < checks.size()) return fail("The check was interrupted; nothing was changed.");
  std::vector<planned_check> damaged;
  for (size_t i = 0; i < checks.size(); ++i) {
    // Unsafe checks are never hashed or fetched; each is only named in a warning.
    if (!checks[i].unsafe.empty())
      write_warning(out, *target.err,
                    "skipped \"" + to_console_text(checks[i].install_path) + "\": " + checks[i].unsafe);
    else if (states[i] != file_state::whole)
      damaged.push_back(checks[i]);
  }
  return damaged;
}

refetch_report fetch_again(const update_target& target, const std::vector<planned_check>& damaged,
                           std::string verb) {
  std::ostream& out = *target.out;
  // A copy, so the patch offers do not reach the caller's checks.
  std::vector<planned_check> planned = damaged;
  add_patch_offers(target, &planned);
  std::vector<fetch_request> fetches;
  for (const planned_check& check : planned) fetches.push_back(check.fetch);
  // Kept by the index f that on_done receives, so the report follows damaged's order however the
  // fetches finish.
  std::vector<bool> ended(damaged.size(), false);
  std::vector<fetch_result> results(damaged.size());
  size_t ended_count = 0;
  live_status status;
  status.enabled = target.live_status;
  fetch_events events;
  events.on_done = [&](size_t f, fetch_result result) {
    ended[f] = true;
    results[f] = result;
    ++ended_count;
  };
  events.on_bytes = [&](long long bytes) {
    draw_progress(out, &status, ended_count, fetches.size(), bytes);
  };
  // Clears the live status line first, so the warning does not run into it.
  events.on_warning = [&](std::string text) {
    erase_status(out, &status);
    write_warning(out, *target.err, text);
  };
  target.remote.fetch_files(fetches, events);
  erase_status(out, &status);
  refetch_report report;
  for (size_t i = 0; i < damaged.size(); ++i) {
    std::string name = to_console_text(damaged[i].install_path);
    std::string failed = name + " could not be " + verb + ": ";
    // Each file lands in exactly one list: arrived, or a failure for never ending, being absent on
    // the server, or its own error.
    if (ended[i] && results[i].outcome == transfer_outcome::arrived)
      report.arrived.push_back(name);
    else if (!ended[i])
      report.failures.push_back(failed + "the transfers stopped before it");
    else if (results[i].outcome == transfer_outcome::absent)
      report.failures.push_back(failed + "the server does not have " + damaged[i].fetch.url);
    else
      report.failures.push_back(failed + results[i].error);
    // Absence only raises run_again to run_again_later; tell_operator outranks both, whichever
    // failure comes first.
    if (ended[i] && results[i].outcome == transfer_outcome::absent &&
        report.remedy == fault_remedy::run_again)
      report.remedy = fault_remedy::run_again_later;
    if (ended[i] && results[i].outcome == transfer_outcome::failed &&
        results[i].remedy == fault_remedy::tell_operator)
      report.remedy = fault_remedy::tell_operator;
  }
  return report;
}
