#include "publish_command.h"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "layout.h"
#include "local_path.h"
#include "result.h"
#include "version_text.h"
#include "build_diff.h"
#include "check_tree.h"
#include "command_usage.h"
#include "index_files.h"
#include "index_writing.h"
#include "snapshot_files.h"
#include "publish_guards.h"
#include "publish_version.h"
#include "push_tree.h"
#include "server_tree.h"
#include "staging.h"

namespace {

// The exit statuses: done, refused or problems found, misused.
const int kDone = 0;
const int kRefused = 1;
const int kMisused = 2;

// Whether any of a command's arguments asks for its help.
bool asks_for_help(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") return true;
  return false;
}

// Tells on `err` why the command line is wrong, then `usage`; the exit status of a misuse.
int misuse(std::ostream& err, std::string why, std::string usage) {
  err << "korvanth-publish: " << why << "\n\n" << usage;
  return kMisused;
}

// Writes `problems` on `err`, one a line; the exit status of a refusal.
int report_problems(std::ostream& err, std::vector<std::string> problems) {
  for (const std::string& problem : problems) err << problem << "\n";
  return kRefused;
}

// An option that takes a value, e.g. {"--sign", "a file"}: its name and what
// its value is, for the message when it lacks one.
struct option_info {
  std::string name;
  std::string value;
};

// A command's arguments: positional ones, the values of its options and its
// flags given.
struct read_args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // by option, those given
  std::set<std::string> flags;                // the flags given
};

// Splits `args` into positional arguments, the values of `options` and
// `flags` (e.g. "--dry-run"), each of which may stand anywhere, once. Fails
// saying why the arguments are wrong.
result<read_args> read_arguments(std::vector<std::string> args, std::vector<option_info> options,
                                 std::vector<std::string> flags = {}) {
  read_args read;
  for (size_t i = 0; i < args.size(); ++i) {
    auto option = std::find_if(options.begin(), options.end(),
                               [&](const option_info& o) { return o.name == args[i]; });
    if (std::find(flags.begin(), flags.end(), args[i]) != flags.end()) {
      if (!read.flags.insert(args[i]).second) return fail(args[i] + " is given twice");
    } else if (option != options.end()) {
      if (read.values.count(option->name)) return fail(option->name + " is given twice");
      if (i + 1 == args.size() || args[i + 1].empty())
        return fail(option->name + " needs " + option->value);
      read.values[option->name] = args[++i];
    } else if (args[i].compare(0, 2, "--") == 0) {
      return fail("unknown option \"" + args[i] + "\"");
    } else {
      read.positional.push_back(args[i]);
    }
  }
  return read;
}

// The value given for `option`, or "" when it was not given.
std::string get_value(const read_args& read, std::string option) {
  auto found = read.values.find(option);
  return found == read.values.end() ? "" : found->second;
}

// The version an operator typed: digits with at most two decimals. Fails
// saying that `text` is no version.
result<long long> read_version_argument(std::string text) {
  version_status status = parse_version_text(text);
  if (!std::regex_match(text, std::regex("[0-9]+(\\.[0-9]{1,2})?")) || !status.ok)
    return fail("\"" + text + "\" is no version (e.g. 1.00, up to " +
                format_version(kMaxVersionHundredths) + ")");
  return status.hundredths;
}

// The number of earlier copies a file is patched from, as the operator
// typed it after --patches: 0 to kMaxPatchBases. Fails saying why it is none.
result<int> read_patch_bases(std::string text) {
  bool digits = !text.empty() && text.size() <= 3 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits || std::stoi(text) > kMaxPatchBases)
    return fail(std::string(kPatchesOption) + " takes a number from 0 to " +
                std::to_string(kMaxPatchBases) + ", not \"" + text + "\"");
  return std::stoi(text);
}

// Runs init: starts the tree at the version given, 1.00 by default.
int run_init(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args.size() > 2) return misuse(err, "init takes ROOT [VERSION]", kInitUsage);
  result<long long> hundredths = 100;
  if (args.size() == 2) hundredths = read_version_argument(args[1]);
  if (!hundredths.ok()) return misuse(err, hundredths.error, kInitUsage);
  publish_result ended = init_tree(args[0], hundredths.value);
  if (!ended.ok) return report_problems(err, ended.problems);
  out << "started " << get_game_data_dir(args[0]) << " at version "
      << format_version(ended.hundredths) << "\n";
  return kDone;
}

// Runs add, from a staging folder or with --since from two builds; tells what
// it published, or refuses with every problem.
int run_add(std::vector<std::string> all_args, std::ostream& out, std::ostream& err) {
  result<read_args> parsed =
      read_arguments(all_args,
                     {{"--sign", "a file"}, {"--since", "a folder"}, {kPatchesOption, "a number"}},
                     {kUnsignedOption, kNewKeyOption});
  if (!parsed.ok()) return misuse(err, parsed.error, describe_add_usage());
  const read_args& read = parsed.value;
  std::vector<std::string> args = read.positional;
  if (args.size() != 2)
    return misuse(err,
                  "add takes ROOT STAGING or ROOT BUILD --since OLD_BUILD, and [--sign SECRET_KEY]",
                  describe_add_usage());
  publish_options options;
  options.secret_key = get_value(read, "--sign");
  options.unsigned_allowed = read.flags.count(kUnsignedOption) > 0;
  options.new_key_allowed = read.flags.count(kNewKeyOption) > 0;
  if (read.values.count(kPatchesOption)) {
    result<int> bases = read_patch_bases(get_value(read, kPatchesOption));
    if (!bases.ok()) return misuse(err, bases.error, describe_add_usage());
    options.patch_bases = bases.value;
  }
  std::string old_build = get_value(read, "--since");
  staging_scan scan;
  if (old_build.empty()) {
    scan = scan_staging(args[1]);
  } else {
    build_scan changes = scan_build_changes(args[1], old_build);
    for (const std::string& path : changes.removed)
      err << "warning: " << join_path(old_build, path) << " is not in " << args[1]
          << "; players keep it, since an update cannot remove a file\n";
    scan = changes.scan;
  }
  publish_result ended = publish_staged(args[0], scan, options, out);
  for (const std::string& warning : ended.warnings) err << "warning: " << warning << "\n";
  if (!ended.ok) {
    err << "nothing was published:\n";
    return report_problems(err, ended.problems);
  }
  out << "published version " << format_version(ended.hundredths) << " in "
      << join_path(get_game_data_dir(args[0]), to_str(ended.hundredths)) << "\n";
  for (std::string name : {get_index_name(ended.hundredths), get_snapshot_name(ended.hundredths)})
    out << "  " << name
        << (options.secret_key.empty() ? ": written, not signed\n" : ": written and signed\n");
  out << "current version: " << format_version(ended.hundredths) << "\n";
  return kDone;
}

// Runs index: the missing indexes first, then the missing snapshots.
int run_index(std::vector<std::string> all_args, std::ostream& out, std::ostream& err) {
  result<read_args> parsed = read_arguments(all_args, {{"--sign", "a file"}});
  if (!parsed.ok()) return misuse(err, parsed.error, describe_index_usage());
  const read_args& read = parsed.value;
  if (read.positional.size() != 1)
    return misuse(err, "index takes ROOT [--sign SECRET_KEY]", describe_index_usage());
  std::string secret_key = get_value(read, "--sign");
  index_run indexes = write_missing_indexes(read.positional[0], secret_key);
  for (const std::string& line : indexes.done) out << line << "\n";
  if (!indexes.summary.empty()) out << indexes.summary << "\n";
  if (!indexes.problems.empty()) return report_problems(err, indexes.problems);
  // After the indexes, so that a failed signing of those leaves the snapshots unwritten too.
  index_run snapshots = write_missing_snapshots(read.positional[0], secret_key);
  for (const std::string& line : snapshots.done) out << line << "\n";
  if (!snapshots.summary.empty()) out << snapshots.summary << "\n";
  if (!snapshots.problems.empty()) return report_problems(err, snapshots.problems);
  return kDone;
}

// Runs check: a line for each problem and their count, or "ok" and what was checked.
int run_check(std::vector<std::string> all_args, std::ostream& out, std::ostream& err) {
  result<read_args> parsed = read_arguments(all_args, {{"--key", "a file"}});
  if (!parsed.ok()) return misuse(err, parsed.error, kCheckUsage);
  const read_args& read = parsed.value;
  std::vector<std::string> args = read.positional;
  if (args.size() != 1) return misuse(err, "check takes ROOT [--key PUBLIC_KEY]", kCheckUsage);
  tree_check checked = check_tree(args[0], get_value(read, "--key"));
  for (const std::string& problem : checked.problems) out << problem << "\n";
  if (!checked.problems.empty()) {
    out << checked.problems.size() << (checked.problems.size() == 1 ? " problem" : " problems")
        << (checked.summary.empty() ? "" : " (" + checked.summary + ")") << "\n";
    return kRefused;
  }
  out << "ok: " << checked.summary << "\n";
  return kDone;
}

// Runs push; tells why it refused or failed.
int run_push(std::vector<std::string> all_args, std::ostream& out, std::ostream& err) {
  result<read_args> parsed = read_arguments(all_args, {{"--key", "a file"}}, {"--dry-run"});
  if (!parsed.ok()) return misuse(err, parsed.error, kPushUsage);
  const read_args& read = parsed.value;
  if (read.positional.size() != 2)
    return misuse(err, "push takes ROOT DEST [--key PUBLIC_KEY] [--dry-run]", kPushUsage);
  push_request request;
  request.root = read.positional[0];
  request.dest = read.positional[1];
  request.key_file = get_value(read, "--key");
  request.dry_run = read.flags.count("--dry-run") > 0;
  std::string why = push_tree(request, out);
  if (!why.empty()) return report_problems(err, {why});
  return kDone;
}

}  // namespace

int run_publish_command(std::vector<std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return misuse(err, "a command is needed", kToolUsage);
  std::string command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h") {
    out << kToolUsage;
    return kDone;
  }
  struct command_info {
    const char* name;
    std::string usage;
    int (*run)(std::vector<std::string>, std::ostream&, std::ostream&);
  };
  for (const command_info& known : {command_info{"init", kInitUsage, run_init},
                                    command_info{"add", describe_add_usage(), run_add},
                                    command_info{"index", describe_index_usage(), run_index},
                                    command_info{"check", kCheckUsage, run_check},
                                    command_info{"push", kPushUsage, run_push}}) {
    if (command != known.name) continue;
    if (asks_for_help(rest)) {
      out << known.usage;
      return kDone;
    }
    return known.run(rest, out, err);
  }
  return misuse(err, "unknown command \"" + command + "\"", kToolUsage);
}
