// The indexes of the server tree's version folders: listing a folder the way
// its index lists it, comparing an index with its folder, and writing the
// indexes (signed or not) that a tree made before them lacks.
#pragma once

#include <string>
#include <vector>

#include "version_index.h"

// Something wrong with one path below a version folder.
struct folder_problem {
  std::string path;  // below the version folder, e.g. "Songs/A/A.mp3"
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

// The index of `folder`, the folder of version `hundredths`, written into it
// as a new file; with `secret_key` (empty: none) signed there too. For add,
// before the folder is renamed into place. Returns "PATH: why", empty on
// success.
[[nodiscard]] std::string write_index_into(std::string folder, long long hundredths,
                                           std::string secret_key);

// A text to sign under `name`, the name its file has in its version folder.
struct text_to_sign {
  std::string name;
  std::string text;
  std::string signature;  // filled in by sign_texts
};

// Signs each of `texts` as minisign would sign it as a file of its name, in
// one run, outside the served tree. Returns why not, or "". A scratch folder
// that cannot be removed after is told in `*leftover`, the signing done all
// the same.
[[nodiscard]] std::string sign_texts(std::string secret_key, std::vector<text_to_sign>* texts,
                                     std::string* leftover);

// What the index command did.
struct index_run {
  std::vector<std::string> done;      // "PATH: what was done", one a file
  std::vector<std::string> problems;  // "PATH: why"
  std::string summary;                // counts, for the closing line
};

// Writes the index of every version folder of ROOT/game_data, from the lowest
// present up to the current one, that has none, each in one rename. With
// `secret_key` (empty: none) signs each index written, and each index there
// already without a signature once it matches its folder; minisign runs once
// for all, and when it fails nothing is written. An index with a signature
// is left alone.
[[nodiscard]] index_run write_missing_indexes(std::string root, std::string secret_key);
