#include "verify_run.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "diagnostics.h"
#include "installed_file.h"
#include "interrupt.h"
#include "platform.h"
#include "remedy_text.h"
#include "result.h"
#include "snapshot_plan.h"
#include "status_line.h"
#include "text.h"
#include "version_check.h"
#include "version_record.h"

const char kUsage[] =
    "usage: korvanth-updater [--verify | --help]\n"
    "\n"
    "Brings the game in the folder above this one up to the update server's\n"
    "version. Run it from its own folder inside the game's installation.\n"
    "\n"
    "  --verify  after the update, checks every file the server vouches for and\n"
    "            fetches again each one that is missing or damaged; files the\n"
    "            server does not name are left alone\n"
    "  --help    prints this text\n";

namespace {

const char kVerifyLater[] = "Run the updater with --verify again later.";

// How many files are read at once: on a fast drive hashing, not reading,
// limits the check, and files hash apart from each other.
unsigned count_check_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores < 1 ? 1 : cores > 4 ? 4 : cores;
}

// The checks whose file is not what the snapshot says, in order; fails when
// the player stopped the check.
result<std::vector<planned_check>> find_damaged(const update_target& target,
                                                const std::vector<planned_check>& checks) {
  std::ostream& out = *target.out;
  std::vector<file_state> states(checks.size(), file_state::whole);
  std::atomic<size_t> next{0}, done{0};
  std::atomic<long long> bytes{0};
  auto check_files = [&] {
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
  while (done < checks.size() && !was_interrupted()) {
    draw_progress(out, &status, done, checks.size(), bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& thread : threads) thread.join();
  erase_status(out, &status);
  if (done < checks.size()) return fail("The check was interrupted; nothing was changed.");
  std::vector<planned_check> damaged;
  for (size_t i = 0; i < checks.size(); ++i) {
    if (!checks[i].unsafe.empty())
      write_warning(out, *target.err,
                    "skipped \"" + to_console_text(checks[i].install_path) + "\": " + checks[i].unsafe);
    else if (states[i] != file_state::whole)
      damaged.push_back(checks[i]);
  }
  return damaged;
}

// Fetches each damaged file again. Returns "PATH could not be repaired: why"
// for each that did not arrive; `*repaired` gets the rest, and `*remedy`
// who can mend the failures: the operator when any of them needs the
// operator.
std::vector<std::string> repair(const update_target& target,
                                const std::vector<planned_check>& damaged,
                                std::vector<std::string>* repaired, fault_remedy* remedy) {
  std::ostream& out = *target.out;
  std::vector<fetch_request> fetches;
  for (const planned_check& check : damaged) fetches.push_back(check.fetch);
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
  events.on_warning = [&](std::string text) {
    erase_status(out, &status);
    write_warning(out, *target.err, text);
  };
  target.remote.fetch_files(fetches, events);
  erase_status(out, &status);
  std::vector<std::string> failures;
  for (size_t i = 0; i < damaged.size(); ++i) {
    std::string name = to_console_text(damaged[i].install_path);
    if (ended[i] && results[i].outcome == transfer_outcome::arrived)
      repaired->push_back(name);
    else if (!ended[i])
      failures.push_back(name + " could not be repaired: the transfers stopped before it");
    else if (results[i].outcome == transfer_outcome::absent)
      failures.push_back(name + " could not be repaired: the server does not have " +
                         damaged[i].fetch.url);
    else
      failures.push_back(name + " could not be repaired: " + results[i].error);
    if (ended[i] && results[i].outcome == transfer_outcome::absent && *remedy == fault_remedy::run_again)
      *remedy = fault_remedy::run_again_later;
    if (ended[i] && results[i].outcome == transfer_outcome::failed &&
        results[i].remedy == fault_remedy::tell_operator)
      *remedy = fault_remedy::tell_operator;
  }
  return failures;
}

}  // namespace

int verify_installation(update_target target) {
  std::ostream& out = *target.out;
  web_version_status web_version = get_web_version(target.server_base, target.remote.fetch_text);
  if (!web_version.ok) {
    write_error(out, *target.err, web_version.error + "\nThe installation was not verified.\n" +
                                      describe_remedy(web_version.remedy, kVerifyLater, kVerifyLater));
    return 1;
  }
  snapshot_check snapshot = check_snapshot(web_version.hundredths, target, target.public_key);
  if (!snapshot.ok) {
    write_error(out, *target.err, snapshot.error + "\nThe installation was not verified.\n" +
                                      describe_remedy(snapshot.remedy, kVerifyLater, kVerifyLater));
    return 1;
  }
  if (!snapshot.snapshot) {
    out << "\nThe update server publishes no snapshot of update "
        << format_version(web_version.hundredths)
        << ", so the installation cannot be verified. Nothing was changed.\n";
    return 0;
  }
  plan_place place{target.server_base, target.work_dir, get_absolute_path(target.work_dir),
                   kLongestPath, nullptr, nullptr};
  std::vector<planned_check> checks = plan_snapshot_checks(*snapshot.snapshot, place);
  out << "\nVerifying the " << count_files(checks.size()) << " of update "
      << format_version(web_version.hundredths) << "...\n";
  result<std::vector<planned_check>> found = find_damaged(target, checks);
  if (!found.ok()) {
    write_error(out, *target.err, found.error);
    return 1;
  }
  const std::vector<planned_check>& damaged = found.value;
  if (damaged.empty()) {
    out << "\nAll " << count_files(checks.size()) << " are whole.\n";
    return 0;
  }
  std::vector<std::string> repaired;
  fault_remedy remedy = fault_remedy::run_again;
  std::vector<std::string> failures = repair(target, damaged, &repaired, &remedy);
  if (!repaired.empty()) {
    out << "\nRepaired:\n\n";
    for (const std::string& name : repaired) out << name << "\n";
    out << "\n" << count_files(repaired.size()) << " repaired.\n";
  }
  if (failures.empty()) return 0;
  std::string text;
  for (const std::string& failure : failures) text += (text.empty() ? "" : "\n") + failure;
  write_error(out, *target.err,
              text + "\n" + describe_remedy(remedy, "Run the updater with --verify again to retry.",
                                             "Run the updater with --verify again later to retry."));
  return 1;
}
