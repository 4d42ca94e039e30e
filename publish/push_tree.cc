#include "push_tree.h"

#include <vector>

#include "layout.h"
#include "local_path.h"
#include "version_text.h"
#include "check_tree.h"
#include "push_plan.h"
#include "run_program.h"
#include "server_tree.h"
#include "system_calls.h"

namespace {

// The start of every refusal, which leaves DEST as it was.
const char kNothingPushed[] = "nothing was pushed: ";

// The start of the scratch folders' names, in the system's temporary folder.
const char kScratchName[] = "korvanth-push";

// The current version on DEST.
struct dest_version {
  bool present = false;  // false: DEST holds no current-version file yet
  long long hundredths = 0;
};

// Why rsync did not do its part, with what to do about it.
std::string explain_rsync_failure(program_end end) {
  if (!end.started)
    return end.error + "; is rsync (Debian package rsync) installed and on the PATH?";
  return end.error + " (rsync said why above)";
}

// The current version in `fetched`, DEST's current-version file as rsync
// fetched it, if DEST has one.
result<dest_version> read_fetched_version(std::string dest, std::string fetched) {
  result<bool> there = look_for_path(fetched);
  if (!there.ok()) return fail(fetched + ": " + there.error);
  dest_version found;
  if (!there.value) return found;
  result<std::string> text = read_whole_file(fetched);
  if (!text.ok()) return fail(fetched + ": " + text.error);
  version_status status = parse_version_text(text.value);
  if (!status.ok)
    return fail(dest + ": game_data/" + kVersionFileName + ": " + status.error +
                "; put the version players have there by hand first");
  found.present = true;
  found.hundredths = status.hundredths;
  return found;
}

// Reads DEST's current version with rsync itself, so every kind of DEST is
// read the way it will be written.
result<dest_version> read_dest_version(std::string dest) {
  result<scratch_folder> scratch = make_scratch_folder(kScratchName, "");
  if (!scratch.ok()) return fail(scratch.error);
  // Its output names no file; rsync's own words about a failure go to the terminal.
  program_end end =
      run_program(list_version_fetch_args(dest, scratch.value.path), program_output::captured);
  if (!end.ok) {
    std::string hint = end.started ? "; is that the right place, and does its folder exist?" : "";
    return fail("the current version of " + dest + " cannot be read: " +
                explain_rsync_failure(end) + hint);
  }
  result<dest_version> found = read_fetched_version(
      dest, join_path(get_game_data_dir(scratch.value.path), kVersionFileName));
  // Removed in any case; a failure to read comes first.
  std::string why = scratch.value.remove();
  if (found.ok() && !why.empty()) return fail(why);
  return found;
}

// `lines`, each ended by a line feed.
std::string join_lines(std::vector<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// `problems` one a line after `why`, without a final line feed: a reason of its own.
std::string list_problems(std::string why, std::vector<std::string> problems) {
  std::string text = why;
  for (const std::string& problem : problems) text += "\n" + problem;
  return text;
}

// The command that checks `tree` as push does, for the operator to run.
std::string describe_check_command(std::string tree, std::string key_file) {
  return "korvanth-publish check " + tree + (key_file.empty() ? "" : " --key " + key_file);
}

// The current versions at both ends of a push.
struct push_ends {
  long long root_version = 0;
  dest_version there;  // DEST's
};

// Why ROOT must not be pushed to DEST, or the versions at both ends.
result<push_ends> check_before_push(push_request request) {
  tree_check checked = check_tree(request.root, request.key_file);
  if (!checked.problems.empty())
    return fail(list_problems(kNothingPushed +
                                  describe_check_command(request.root, request.key_file) +
                                  " finds problems; fix them and push again:",
                              checked.problems));
  version_status current = read_current_version(request.root);
  if (!current.ok) return fail(kNothingPushed + current.error);
  result<dest_version> there = read_dest_version(request.dest);
  if (!there.ok()) return fail(kNothingPushed + there.error);
  // A stale working copy must never take players back to an older version.
  if (there.value.present && there.value.hundredths > current.hundredths)
    return fail(kNothingPushed + request.dest + " is at version " +
                format_version(there.value.hundredths) + ", ahead of " + request.root + " at " +
                format_version(current.hundredths) +
                ", so pushing would take players back; push from the tree that published " +
                format_version(there.value.hundredths) + ", or bring this one up to it first");
  return push_ends{current.hundredths, there.value};
}

// Runs one copy of the push and adds what it copied to `*reports`; why it
// failed, or "".
[[nodiscard]] std::string run_copy(std::vector<std::string> args,
                                   std::vector<copy_report>* reports) {
  program_end end = run_program(args, program_output::captured);
  // Even a failed run may have copied some files; the operator sees which.
  reports->push_back(parse_copy_output(end.output));
  return end.ok ? "" : explain_rsync_failure(end);
}

// What a player gets from DEST, for the messages.
std::string describe_players_version(dest_version there) {
  return there.present ? "players still get version " + format_version(there.hundredths)
                       : "players see no version there yet";
}

// Writes what rsync said besides its list of files, then the files copied,
// if any.
void write_copied(push_request request, std::vector<copy_report> reports, std::ostream& out) {
  for (const copy_report& report : reports)
    for (const std::string& line : report.other_lines) out << line << "\n";
  std::vector<std::string> lines = describe_copied(reports);
  if (lines.empty()) return;
  out << (request.dry_run ? "would copy (a dry run: nothing was changed):\n" : "copied:\n")
      << join_lines(lines);
}

}  // namespace

std::string push_tree(push_request request, std::ostream& out) {
  result<push_ends> ends = check_before_push(request);
  if (!ends.ok()) return ends.error;
  long long root_version = ends.value.root_version;
  dest_version there = ends.value.there;
  out << (request.dry_run ? "dry run: " : "") << "pushing " << get_game_data_dir(request.root)
      << " at version " << format_version(root_version) << " to " << request.dest << " ("
      << (there.present ? "at version " + format_version(there.hundredths) : "no version yet")
      << ")\n";
  out.flush();

  std::vector<copy_report> reports;
  std::string why =
      run_copy(list_files_copy_args(request.root, request.dest, request.dry_run), &reports);
  if (!why.empty()) {
    write_copied(request, reports, out);
    return "copying the files to " + request.dest + " failed: " + why + "; " + kVersionFileName +
           " was left as it was, so " + describe_players_version(there) +
           ": run push again, which skips the files already copied";
  }
  // Only now: a player who reads the new version finds every file of it.
  why = run_copy(list_version_copy_args(request.root, request.dest, request.dry_run), &reports);
  write_copied(request, reports, out);
  if (!why.empty())
    return "replacing " + std::string(kVersionFileName) + " on " + request.dest + " failed: " +
           why + "; every other file is in place, and " + describe_players_version(there) +
           ": run push again";
  if (describe_copied(reports).empty())
    out << (request.dry_run ? "nothing would be copied: " : "nothing was copied: ")
        << request.dest << " holds every file already\n";
  out << "current version on " << request.dest << (request.dry_run ? " after a push: " : ": ")
      << format_version(root_version) << "\n";
  if (request.dry_run || !is_local_destination(request.dest)) return "";

  tree_check checked = check_tree(request.dest, request.key_file);
  if (checked.problems.empty()) return "";
  return list_problems(describe_check_command(request.dest, request.key_file) +
                           " finds problems after the push (files there that " +
                           request.root + " does not have are never deleted):",
                       checked.problems);
}
