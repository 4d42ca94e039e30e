// Binary patches: a changed file carried as its changes against the copy a
// player already has. A patch is one zstd frame that decompresses, with the
// older copy (the base) as its prefix, to the new file: what
// `zstd --patch-from` makes. libzstd finds the changes; both files are
// memory-mapped and never read whole into the heap by this code.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

// The largest base or new file a patch is made for or applied to, as the
// build sets it (KORVANTH_PATCH_LIMIT_BYTES; at most 2 GiB, the farthest
// libzstd reaches back): a larger file is never patched but fetched whole.
extern const long long kPatchLimitBytes;

// The level patches are made at unless another is asked for: slow to make,
// once, on the operator's machine, and about as small as libzstd makes them.
extern const int kPatchLevel;

// Writes into `patch_path` a patch that remakes the file `new_path` from the
// file `base_path`, compressed at `level` (libzstd's levels; higher ones are
// taken as its highest) with long-distance matching and a window that reaches
// from the new file's end back to the base's start. The patch says the new
// file's size and carries its checksum. It replaces `patch_path` in one
// rename. Returns an error text, empty on success; on failure `patch_path`
// is left as it was. Refuses a base or new file above kPatchLimitBytes.
[[nodiscard]] std::string make_patch(std::string base_path, std::string new_path,
                                     std::string patch_path, int level = kPatchLevel);

// Takes the next `size` bytes at `data` of what a patch makes. Returns an
// error text, empty to go on.
using patch_writer = std::function<std::string(const char* data, size_t size)>;

// A patch_writer that appends to `file`, which must outlive it, telling a
// failed write as one to `path`.
patch_writer write_to_file(FILE* file, std::string path);

// Remakes the file that `patch` (one zstd frame) makes from the file
// `base_path`, handing it to `write` in pieces as they are decompressed. The
// patch must say it makes exactly `expected_size` bytes (at most
// kPatchLimitBytes) and make them, and may need a window no larger than base
// and result together. Returns an error text, empty on success. On failure
// whatever `write` was handed is no file and must be thrown away: a base
// other than the patch's own fails at the latest on the checksum at the
// patch's end.
[[nodiscard]] std::string apply_patch(std::string base_path, std::string_view patch,
                                      long long expected_size, patch_writer write);

// Remakes the file that the patch in the file `patch_path` (one zstd frame)
// makes from the file `base_path` into `into`, a new temporary as
// create_temp_beside makes it: the patch read in pieces, the result written
// through a map of `into` whose pages are let go of as it goes, so that the
// base and a few MiB are all that is held. The patch must make exactly
// `expected_size` bytes (1 to kPatchLimitBytes). Returns the SHA-256 of what
// it made, in lower-case hex, or why it cannot; on failure `into` is no file
// worth keeping.
result<std::string> apply_patch_to_temp(std::string base_path, std::string patch_path,
                                        long long expected_size, FILE* into);

// apply_patch with the patch read from the file `patch_path`, mapped.
[[nodiscard]] std::string apply_patch_file(std::string base_path, std::string patch_path,
                                           long long expected_size, patch_writer write);
