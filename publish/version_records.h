// The files that vouch for a version folder, its index and its snapshot,
// where a tree lacks them: the index command plans each kind of record
// (what to write, what to sign, what kept it from planning the rest) without
// writing, and one placement signs and writes a plan.
#pragma once

#include <string>
#include <vector>

// A record that waits to be written, signed, or both.
struct pending_record {
  std::string file;     // its path in the tree
  std::string text;     // what it holds, or is to hold
  bool is_new = false;  // false: it is there already, only its signature is new
  std::string written;  // what the operator is told once it is written, e.g. "written, 2 files"
};

// What the index command is to do for one kind of record.
struct record_plan {
  std::string noun;                     // the kind of record, e.g. "index"
  std::string nouns;                    // more than one of them, e.g. "indexes"
  std::vector<pending_record> pending;  // in the order they are placed
  std::vector<std::string> problems;    // "PATH: why" of what could not be planned
  size_t there_before = 0;              // records found in place
};

// What the index command did for one kind of record.
struct index_run {
  std::vector<std::string> done;      // "PATH: what was done", one a file
  std::vector<std::string> problems;  // "PATH: why"
  std::string summary;                // counts, for the closing line; empty when nothing was placed
};

// Places `plan`. With `secret_key` (empty: none) signs every pending record
// first, in one run of minisign, and when that fails writes nothing. Then
// writes each new record and each signature in one rename, a record before
// its signature, so that an updater with the key never meets a signature
// without its record; a record that cannot be written goes unsigned.
index_run place_records(record_plan plan, std::string secret_key);
