// Checking the binary patches a tree's indexes list: each applied to its
// base, the earlier copy of the same installation path with the base's
// SHA-256, and its result compared with the file the index lists.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "version_index.h"
#include "index_files.h"

// One copy of an installation path that a version of the tree wrote.
struct written_copy {
  long long hundredths = 0;
  std::string sha256;  // as its version's index lists it (or the folder gives it, without one)
  std::string file;    // where it lies in the tree
};

// Every copy of each installation path that the versions seen so far wrote.
struct written_copies {
  std::map<std::string, std::vector<written_copy>> by_install_path;  // oldest first
};

// `copies` with the files that version `hundredths`, whose folder is
// `folder`, writes: those its manifests name, with the SHA-256 of `files`
// (its index's entries, or its folder's listing where it has no index).
written_copies add_written_copies(written_copies copies, std::string folder,
                                  long long hundredths, std::vector<index_entry> files);

// What check_version_patches found.
struct patches_checked {
  size_t applied = 0;                  // patches that remade their file
  std::vector<folder_problem> problems;  // below the version folder
};

// Applies every patch that `index`, the index of version `hundredths` in
// `folder`, lists and `listing` (the folder as it is) holds, to its base in
// `earlier` (the copies of the versions below it), hashing the result as it
// streams, and compares its SHA-256 and size with the index's line for the
// patched file. A patch of a file the index or this version's manifests do
// not name, whose base is nowhere in `earlier`, or that does not remake the
// file is a problem.
patches_checked check_version_patches(written_copies earlier, std::string folder,
                                      long long hundredths, version_index index,
                                      folder_listing listing);
