/*
 * Checks the installation against the snapshot of the server's current version and fetches again
 * each file that differs. Control runs in one line: get_web_version, then check_snapshot, then
 * plan_snapshot_checks, then find_damaged, then fetch_again. Any stage that fails writes its error
 * with a remedy and returns 1. When the server has no snapshot, the function returns 0 without
 * changing anything.
 */
#include "verify_run.h"

#include <vector>

#include "diagnostics.h"
#include "platform.h"
#include "remedy_text.h"
#include "result.h"
#include "snapshot_fetch.h"
#include "snapshot_plan.h"
#include "text.h"
#include "version_check.h"
#include "version_record.h"

const char kUsage[] =
    "usage: korvanth-updater [--verify | --install | --help]\n"
    "\n"
    "Brings the game in the folder above the updater's own folder up to the\n"
    "update server's version, wherever it is started from.\n"
    "\n"
    "  --verify   after the update, checks every file the server vouches for and\n"
    "             fetches again each one that is missing or damaged; files the\n"
    "             server does not name are left alone\n"
    "  --install  installs the game into that folder from the server's current\n"
    "             version; where a game is installed there, does what --verify does\n"
    "  --help     prints this text\n";

namespace {

// Passed as both texts to describe_remedy, so a failed version or snapshot check ends with this
// advice whichever remedy applies.
const char kVerifyLater[] = "Run the updater with --verify again later.";

}  // namespace

int verify_installation(update_target target) {
  std::ostream& out = *target.out;
  // The server's version chooses which snapshot is checked; the local version record is not read.
  web_version_status web_version = get_web_version(target.server_base, target.remote.fetch_text);
  if (!web_version.ok) {
    write_error(out, *target.err, web_version.error + "\nThe installation was not verified.\n" +
                                      describe_remedy(web_version.remedy, kVerifyLater, kVerifyLater));
    return 1;
  }
  // A snapshot that can't be read, names another version, or fails the key check stops the run
  // here, before any file is read or written.
  snapshot_check snapshot = check_snapshot(web_version.hundredths, target, target.public_key);
  if (!snapshot.ok) {
    write_error(out, *target.err, snapshot.error + "\nThe installation was not verified.\n" +
                                      describe_remedy(snapshot.remedy, kVerifyLater, kVerifyLater));
    return 1;
  }
  // No snapshot is not a failure: the exit status is 0 and nothing is touched.
  if (!snapshot.snapshot) {
    out << "\nThe update server publishes no snapshot of update "
        << format_version(web_version.hundredths)
        << ", so the installation cannot be verified. Nothing was changed.\n";
    return 0;
  }
  plan_place place{target.server_base, target.work_dir, get_absolute_path(target.work_dir),
                   kLongestPath, nullptr, nullptr};
  std::vector<planned_check> checks = plan_snapshot_checks(*snapshot.snapshot, place);
  // count_files adds the noun, so 3 checks print as "Verifying the 3 files of update 1.02...".
  out << "\nVerifying the " << count_files(checks.size()) << " of update "
      << format_version(web_version.hundredths) << "...\n";
  // Fails when the check itself can't finish, for example after an interrupt. In that case nothing
  // is fetched.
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
  // The word is used in the failure lines, as in "X could not be repaired".
  refetch_report report = fetch_again(target, damaged, "repaired");
  // Repaired files are listed even when others failed; the status below still becomes 1 if any
  // failed.
  if (!report.arrived.empty()) {
    out << "\nRepaired:\n\n";
    for (const std::string& name : report.arrived) out << name << "\n";
    out << "\n" << count_files(report.arrived.size()) << " repaired.\n";
  }
  if (report.failures.empty()) return 0;
  std::string text;
  // Joins the failures one per line, with no leading or trailing newline.
  for (const std::string& failure : report.failures) text += (text.empty() ? "" : "\n") + failure;
  write_error(out, *target.err,
              text + "\n" + describe_remedy(report.remedy, "Run the updater with --verify again to retry.",
                                             "Run the updater with --verify again later to retry."));
  return 1;
}
