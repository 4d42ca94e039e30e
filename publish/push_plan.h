// What push asks rsync to do, and what it makes of rsync's list of the files
// it copied. Free of I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether rsync takes `dest` for a folder of this machine: neither
// "rsync://..." nor a name with a colon before its first slash (HOST:PATH).
bool is_local_destination(std::string dest);

// The rsync run that copies every file of ROOT/game_data but its
// current-version file into DEST/game_data: each file put in place whole
// once all have arrived, times kept so that the next push skips the files
// already there, published modes, nothing deleted; with `dry_run` it only
// lists what it would copy.
std::vector<std::string> list_files_copy_args(std::string root, std::string dest, bool dry_run);

// The rsync run, after the files, that copies ROOT's current-version file
// into DEST/game_data when its content differs.
std::vector<std::string> list_version_copy_args(std::string root, std::string dest, bool dry_run);

// The rsync run that fetches DEST's current-version file, if DEST has one,
// into `scratch`/game_data/. A DEST without game_data is no failure; a DEST
// that cannot be read is.
std::vector<std::string> list_version_fetch_args(std::string dest, std::string scratch);

// The files rsync copied into one folder below game_data, or one file there.
struct copied_group {
  std::string name;  // "1.02/" for a folder, "actual_version.txt" for a file
  size_t files = 0;
  std::uint64_t bytes = 0;
};

// What one rsync run of list_*_copy_args said it copied.
struct copy_report {
  std::vector<copied_group> groups;      // in the order rsync named them
  std::vector<std::string> other_lines;  // what rsync said besides, for the operator
};

// Reads the standard output of an rsync run of list_*_copy_args.
copy_report parse_copy_output(std::string output);

// One line for each group of `reports`: "  1.02/: 3 files, 1200 bytes".
std::vector<std::string> describe_copied(std::vector<copy_report> reports);
