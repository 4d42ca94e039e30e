// Replacing a file so that readers see either the old content or the whole
// new content, never an empty or half-written file.
#pragma once

#include <string>
#include <vector>

#include "remote/platform.h"

// A temporary file beside the file it will replace.
struct temp_file {
  file_ptr file;          // open for binary writing; null when it could not be made
  std::string temp_path;
  std::string target;
  std::string error;      // why it could not be made
};

// How many bytes longer a temporary's name is than its target's:
// ".NAME.part-XXXXXX".
extern const size_t kTempNameExtraBytes;

// True when `name` has the form of the updater's temporaries, ".NAME.part-"
// and six letters or digits.
bool is_temp_name(std::string name);

// Removes the temporaries that a run which ended early (killed, power cut)
// left in the folder of `target`, and nothing else; does so once per folder
// in a run, so the run's own temporaries are never touched. Returns why some
// could not be removed, empty when all were or there were none.
std::string remove_stale_temps_beside(std::string target);

// Creates a uniquely named temporary file in the folder of `target`, once
// that folder is clear of stale temporaries.
temp_file create_temp_beside(std::string target);

// Flushes the temporary file to disk and renames it over its target, durably.
// Returns an error text, empty on success; on failure the temporary file is
// removed.
std::string commit_temp_file(temp_file temp);

// commit_temp_file for several files at once, each folder flushed once after
// all the renames. Returns an error text for each, empty where it succeeded.
std::vector<std::string> commit_temp_files(std::vector<temp_file> temps);

// Closes and removes the temporary file, leaving the target as it was.
void discard_temp_file(temp_file temp);

// Stands for the permissions any new file gets, in replace_file_text.
extern const int kUsualFileMode;

// Replaces `target` with a file holding `text`, in one rename; `mode` is the
// new file's permission bits, or kUsualFileMode. Returns an error text, empty
// on success; on failure `target` is left as it was.
std::string replace_file_text(std::string target, std::string text, int mode);
