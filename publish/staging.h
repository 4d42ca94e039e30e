// Reading a staging folder: the files of one version, laid out the way the
// installation will hold them (Songs/PACK/SONG/SONG.mp3, Courses/oni/NAME.crs,
// Themes/Velmoor/metrics.ini, Data/readme.txt, ...).
#pragma once

#include <string>
#include <vector>

#include "layout.h"

// One file of an entry, as staged.
struct staged_file {
  std::string kind;    // the category's file kind; "" for an other file
  std::string source;  // the file in the staging folder
  long long size = 0;  // its bytes when it was listed
};

// One entry of a category's manifest, with its staged files.
struct staged_entry {
  manifest_entry entry;            // as the category's manifest will list it
  std::vector<staged_file> files;  // in the order of the category's kinds
};

// What the version brings of one category.
struct staged_category {
  category_info category;
  std::vector<staged_entry> entries;  // empty when the version brings nothing of it
};

// A staging folder, sorted into categories, or why it cannot be published.
struct staging_scan {
  std::string folder;                       // where the files are: a staging folder or a build
  std::vector<staged_category> categories;  // all seven, in the order a version applies them
  std::vector<std::string> problems;        // "PATH: why"; the folder is refused when any
};

// One file found below a folder.
struct walked_file {
  std::string path;    // relative to the folder, with "/"
  long long size = 0;
};

// What lies below a folder, as a scan takes it.
struct folder_walk {
  std::vector<walked_file> files;     // in the order of their paths
  std::vector<std::string> folders;   // relative to the folder, with "/", sorted
  std::vector<std::string> problems;  // "PATH: why": links, special files, what cannot be read
};

// Lists everything below `dir` but the paths of `left_out` (relative, with
// "/", compared without case, where installations ignore it) and what lies
// below them. Links and anything but files and folders are problems, since
// what they lead to is not what a player would get.
folder_walk walk_folder(std::string dir, std::vector<std::string> left_out);

// Sorts every file below `staging_dir` into the entry that installs it at the
// same place. A file that no category places becomes an other file with a
// unique flat server name, unless it lies in a folder that holds only songs,
// courses or CD titles. Refuses names and paths the updater cannot carry,
// links and special files, entry folders without a file of their entry, two
// entries of one name, a top folder whose name is close to a category's
// folder's, and a folder with nothing to publish.
staging_scan scan_staging(std::string staging_dir);

// Sorts the files and folders of `walk`, found below `source_dir`, the way
// scan_staging sorts a whole staging folder's; `walk`'s problems are the
// scan's too. For publishing part of a folder: a build's changed files.
staging_scan scan_staged_paths(std::string source_dir, folder_walk walk);

// The number of entries the scan found in all categories.
size_t count_staged_entries(staging_scan scan);

// What the scan brings as version `hundredths`, for the operator: a line for
// each category's manifest ("  1.02_songs.txt: 2 entries, 3 files, 1200
// bytes"), then one for the whole. Free of I/O.
std::vector<std::string> describe_staged(staging_scan scan, long long hundredths);
