// A version folder's files as its index lists them: each file below the
// folder listed and hashed, and what differs between an index and the folder.
#pragma once

#include <string>
#include <vector>

#include "version_index.h"

// Something wrong with one path below a version folder.
struct folder_problem {
  std::string path;  // below the version folder, e.g. "Songs/A/A.mp3"; "": the folder
  std::string why;
};

// A version folder's files as its index lists them.
struct folder_listing {
  std::vector<index_entry> files;        // every file but the index, the snapshot and their signatures
  std::vector<folder_problem> problems;  // what cannot be listed or read
};

// The name of version `hundredths`'s index inside its folder: "1.02_index.txt".
std::string get_index_name(long long hundredths);

// Lists and hashes every file below `folder`, the folder of version
// `hundredths` (under its own or a temporary name), following links to files.
folder_listing list_version_files(std::string folder, long long hundredths);

// What differs between `index`, read from the folder of version
// `hundredths`, and `listing`, that folder as it is: the version line, files
// it does not list, files it lists that are absent, other sizes and hashes;
// and the listing's own problems. Free of I/O.
std::vector<folder_problem> compare_index(version_index index, long long hundredths,
                                          folder_listing listing);
