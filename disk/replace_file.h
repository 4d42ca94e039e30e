// Replacing a file so that readers see either the old content or the whole
// new content, never an empty or half-written file.
#pragma once

#include <string>
#include <vector>

#include "platform.h"
#include "temp_names.h"

// A temporary file beside the file it will replace.
struct temp_file {
  file_ptr file;          // open for binary writing; null when it could not be made
  std::string temp_path;
  std::string target;
  std::string error;      // why it could not be made
};

// What a write that failed for `reason` (append_bytes' or flush_stream's
// words) tells a player about `path`, with the size the file needs when the
// server said it (`needed_bytes`, -1 when it did not).
std::string describe_write_failure(std::string path, std::string reason, long long needed_bytes);

// Creates a uniquely named temporary file in the folder of `target`.
temp_file create_temp_beside(std::string target);

// Flushes the temporary file to disk and renames it over its target, durably.
// Returns an error text, empty on success; on failure the temporary file is
// removed.
[[nodiscard]] std::string commit_temp_file(temp_file temp);

// commit_temp_file for several files at once, each folder flushed once after
// all the renames. Returns an error text for each, empty where it succeeded.
[[nodiscard]] std::vector<std::string> commit_temp_files(std::vector<temp_file> temps);

// Closes and removes the temporary file, leaving the target as it was.
void discard_temp_file(temp_file temp);

// Opens the partial download of `target` for `sha256` (get_partial_path) to
// go on at its end, creating it when there is none. A failure shows as a
// temp_file without a file, `error` saying why.
temp_file open_partial(std::string target, std::string sha256);

// Empties an open partial download, for a server that sends the whole body
// again. Returns the system's reason for a failure, empty on success.
[[nodiscard]] std::string restart_partial(temp_file* partial);

// Closes a partial download, keeping what it holds for a later try.
void keep_partial(temp_file partial);

// Stands for the permissions any new file gets, in replace_file_text.
extern const int kUsualFileMode;

// Replaces `target` with a file holding `text`, in one rename; `mode` is the
// new file's permission bits, or kUsualFileMode. Returns an error text, empty
// on success; on failure `target` is left as it was.
[[nodiscard]] std::string replace_file_text(std::string target, std::string text, int mode);
