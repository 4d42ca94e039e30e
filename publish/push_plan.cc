#include "push_plan.h"

#include <algorithm>

#include "layout.h"
#include "result.h"
#include "text.h"
#include "server_tree.h"

namespace {

// The program that copies the tree.
const char kCopier[] = "rsync";
// The folder below ROOT and DEST that is copied.
const char kGameData[] = "game_data";
// How a DEST that is an rsync daemon's module begins.
const char kDaemonScheme[] = "rsync://";

// Starts each line rsync writes for an item, so that its own messages on the
// same stream are told apart; a name is the last field, as it may hold spaces.
const char kItemMarker[] = "push-item ";

// The permission bits of `mode` as rsync's --chmod reads them, e.g. "644".
std::string format_mode(int mode) {
  std::string digits;
  for (int shift = 6; shift >= 0; shift -= 3)
    digits += static_cast<char>('0' + ((mode >> shift) & 7));
  return digits;
}

// The options both copies share: published modes whatever ROOT's are, a
// linked file copied as the file the web server would serve, the times kept
// for the next push's quick check, and plain numbers in the list of items.
std::vector<std::string> list_common_options(bool dry_run) {
  std::vector<std::string> args = {
      kCopier,
      "--times",
      "--perms",
      "--chmod=D" + format_mode(kPublishedFolderMode) + ",F" + format_mode(kPublishedFileMode),
      "--copy-links",
      "--no-human-readable",
      std::string("--out-format=") + kItemMarker + "%i %l %n",
  };
  if (dry_run) args.push_back("--dry-run");
  return args;
}

// `path` ending in the separator after which rsync takes a name below it;
// "HOST:" (the remote home) and "" (here) stay as they are.
std::string end_with_separator(std::string path) {
  if (path.empty() || path.back() == '/' || path.back() == ':') return path;
  return path + "/";
}

// A folder of this machine written so that rsync takes it for neither an
// option nor a remote place.
std::string keep_local(std::string path) {
  if (path.empty()) return ".";
  if (path[0] == '/') return path;
  if (path[0] == '-' || !is_local_destination(path)) return "./" + path;
  return path;
}

// The decimal digits of `text` as a number; fails when it is none.
result<std::uint64_t> read_count(std::string text) {
  if (text.empty() || text.size() > 19) return fail("no count");
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail("no count");
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

}  // namespace

bool is_local_destination(std::string dest) {
  if (dest.rfind(kDaemonScheme, 0) == 0) return false;
  size_t colon = dest.find(':');
  return colon == std::string::npos || dest.find('/') < colon;
}

std::vector<std::string> list_files_copy_args(std::string root, std::string dest, bool dry_run) {
  std::vector<std::string> args = list_common_options(dry_run);
  for (std::string option : {"--recursive", "--delay-updates"}) args.push_back(option);
  // Anchored at the top of the copy, so no file of that name deeper down is left out.
  args.push_back(std::string("--exclude=/") + kGameData + "/" + kVersionFileName);
  // Without a final slash: the folder game_data itself goes into DEST.
  args.push_back(end_with_separator(keep_local(root)) + kGameData);
  args.push_back(end_with_separator(dest));
  return args;
}

std::vector<std::string> list_version_copy_args(std::string root, std::string dest, bool dry_run) {
  std::vector<std::string> args = list_common_options(dry_run);
  // By content: the file is tiny, and a time that happens to match must not
  // keep the old version in place.
  for (std::string option : {"--checksum", "--relative"}) args.push_back(option);
  // With --relative, "/./" marks where the path kept on DEST begins.
  args.push_back(end_with_separator(keep_local(root)) + "./" + kGameData + "/" + kVersionFileName);
  args.push_back(end_with_separator(dest));
  return args;
}

std::vector<std::string> list_version_fetch_args(std::string dest, std::string scratch) {
  // rsync stops at a missing folder on the way but lets a missing last name
  // pass: the "/./" of --relative makes DEST that folder and game_data a
  // name, so a DEST without game_data yet fetches nothing and succeeds.
  return {kCopier,
          "--relative",
          "--ignore-missing-args",
          "--copy-links",
          end_with_separator(dest) + "./" + kGameData + "/" + kVersionFileName,
          end_with_separator(keep_local(scratch))};
}

copy_report parse_copy_output(std::string output) {
  copy_report report;
  const std::string marker = kItemMarker;
  const std::string game_data = std::string(kGameData) + "/";
  for (const std::string& line : split_lines(output)) {
    if (line.rfind(marker, 0) != 0) {
      if (!line.empty()) report.other_lines.push_back(line);
      continue;
    }
    std::vector<std::string> fields = split(line.substr(marker.size()), " ");
    // Fewer fields: not an item line after all.
    result<std::uint64_t> bytes = read_count(fields.size() < 3 ? "" : fields[1]);
    if (!bytes.ok()) {
      report.other_lines.push_back(line);
      continue;
    }
    std::string itemized = fields[0];
    // "<f" sent to a remote DEST, ">f" received into a local one; anything
    // else is a folder, a link or a change of a file's times or mode alone.
    bool copied = itemized.size() >= 2 && (itemized[0] == '<' || itemized[0] == '>') &&
                  itemized[1] == 'f';
    if (!copied) continue;
    std::string name = line.substr(marker.size() + fields[0].size() + fields[1].size() + 2);
    if (name.rfind(game_data, 0) == 0) name = name.substr(game_data.size());
    size_t slash = name.find('/');
    std::string group = slash == std::string::npos ? name : name.substr(0, slash + 1);
    // rsync may come back to a folder after others, where it recurses in steps.
    auto same = [&](const copied_group& known) { return known.name == group; };
    auto found = std::find_if(report.groups.begin(), report.groups.end(), same);
    if (found == report.groups.end()) found = report.groups.insert(found, {group, 0, 0});
    ++found->files;
    found->bytes += bytes.value;
  }
  return report;
}

std::vector<std::string> describe_copied(std::vector<copy_report> reports) {
  std::vector<std::string> lines;
  for (const copy_report& report : reports)
    for (const copied_group& group : report.groups)
      lines.push_back("  " + group.name + ": " + count_files(group.files) + ", " +
                      count_bytes(group.bytes));
  return lines;
}
