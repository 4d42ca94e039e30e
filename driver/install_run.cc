/*
 * Installs the game from the server's signed snapshot: it reads the server's version, checks that
 * version's snapshot, hashes the files the snapshot names, checks the disk for room, fetches the
 * files not whole, and only then writes the version record. Every failure writes its error and
 * returns 1 without a record; files already fetched stay for the next run.
 */
#include "install_run.h"

#include <cstdio>
#include <vector>

#include "diagnostics.h"
#include "disk_space.h"
#include "layout.h"
#include "local_path.h"
#include "platform.h"
#include "remedy_text.h"
#include "snapshot_fetch.h"
#include "snapshot_plan.h"
#include "text.h"
#include "update_run.h"
#include "version_check.h"
#include "version_record.h"

const char kInstallHint[] =
    "To install the game in the folder above the updater's, run \"korvanth-updater --install\" "
    "(on Windows, install.cmd).";

namespace {

// Closing line when fetches failed but running again may finish them.
const char kInstallAgain[] = "Run the updater with --install again to continue.";
const char kInstallLater[] = "Run the updater with --install again later.";

// Bytes as mebibytes with one decimal: 1572864 bytes gives "1.5", and 100 bytes gives "0.0".
std::string format_mebibytes(long long bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// The installation folder as the player knows it: absolute, in the system's
// own spelling, without the updater's folder and without the long-path
// prefix Windows paths may carry.
std::string describe_installation(const std::string& work_dir) {
  std::string updater = get_absolute_path(work_dir);
  const std::string long_prefix = "\\\\?\\";
  if (updater.compare(0, long_prefix.size(), long_prefix) == 0) {
    updater = updater.substr(long_prefix.size());
    if (updater.compare(0, 4, "UNC\\") == 0) updater = "\\\\" + updater.substr(4);
  }
  while (updater.size() > 1 && (updater.back() == '/' || updater.back() == '\\')) updater.pop_back();
  // The last separator splits off the updater's own folder: C:\Game\Updater gives C:\Game; a path
  // with no separator is returned whole.
  size_t separator = updater.find_last_of("/\\");
  if (separator == std::string::npos) return updater;
  std::string folder = updater.substr(0, separator);
  // The root of a drive or of the file system keeps its separator.
  if (folder.empty() || folder.back() == ':') folder += updater[separator];
  return folder;
}

}  // namespace

int install_game(update_target target) {
  std::ostream& out = *target.out;
  std::ostream& err = *target.err;
  web_version_status web_version = get_web_version(target.server_base, target.remote.fetch_text);
  if (!web_version.ok) {
    write_error(out, err, web_version.error + "\nNothing was installed.\n" +
                              describe_remedy(web_version.remedy, kInstallLater, kInstallLater));
    return 1;
  }
  std::string version = format_version(web_version.hundredths);
  snapshot_check snapshot = check_snapshot(web_version.hundredths, target, target.public_key);
  if (!snapshot.ok) {
    write_error(out, err, snapshot.error + "\nNothing was installed.\n" +
                              describe_remedy(snapshot.remedy, kInstallLater, kInstallLater));
    return 1;
  }
  // A snapshot that checks out but is absent means the server publishes none, which only the
  // operator can mend.
  if (!snapshot.snapshot) {
    write_error(out, err, "The update server publishes no snapshot of update " + version +
                              ", so it cannot install the game. Nothing was installed.\n" +
                              kTellTheOperator);
    return 1;
  }
  plan_place place{target.server_base, target.work_dir, get_absolute_path(target.work_dir),
                   kLongestPath, nullptr, nullptr};
  std::vector<planned_check> checks = plan_snapshot_checks(*snapshot.snapshot, place);
  // Files already whole are left out; this fails only when the player interrupted the check.
  result<std::vector<planned_check>> missing = find_damaged(target, checks);
  if (!missing.ok()) {
    write_error(out, err, missing.error);
    return 1;
  }
  // Sum of the expected sizes of the files to fetch: files of 1048576 and 524288 bytes make
  // 1572864, shown as 1.5 MiB.
  long long needed = 0;
  for (const planned_check& check : missing.value) needed += check.fetch.expected.size;
  std::string folder = describe_installation(target.work_dir);
  out << "\nInstalling update " << version << ": " << count_files(missing.value.size()) << ", "
      << format_mebibytes(needed) << " MiB, into " << to_console_text(folder) << "\n";
  // Files that are there but damaged are replaced, so counting all of them
  // asks a little more room than the end result takes: never less.
  result<long long> room = get_free_bytes(join_path(target.work_dir, ".."));
  // When the free space cannot be read, the install goes on without the room check.
  if (room.ok() && room.value < needed) {
    write_error(out, err, "The disk holding " + to_console_text(folder) + " has " +
                              format_mebibytes(room.value) + " MiB free, and the game needs " +
                              format_mebibytes(needed) +
                              " MiB. Nothing was installed: make room and run the updater with "
                              "--install again.");
    return 1;
  }
  if (!missing.value.empty()) {
    refetch_report report = fetch_again(target, missing.value, "installed");
    if (!report.failures.empty()) {
      std::string text;
      for (const std::string& failure : report.failures) text += failure + "\n";
      // One line per failure, then the closing line that the report's remedy picks.
      write_error(out, err, text + "The game is not installed whole yet; files in place stay.\n" +
                                describe_remedy(report.remedy, kInstallAgain, kInstallLater));
      return 1;
    }
  }
  // The record comes last, so a version is recorded only with every file in place; if writing it
  // fails, the run still returns 1.
  std::string error = set_user_version(target.work_dir, web_version.hundredths);
  if (!error.empty()) {
    write_error(out, err, error);
    return 1;
  }
  out << "\n" << kUpToDateNow;
  return 0;
}
