// Where a version folder keeps its patches: the patch of its file PATH (below
// the folder, as the index lists it) against the copy whose SHA-256 is HEX
// lies at "patches/PATH.HEX.zst", so that the index alone tells an updater
// which file and which base each patch is for. Free of I/O.
#pragma once

#include <string>

#include "result.h"

// What a patch remakes, and from what.
struct patch_target {
  std::string file_path;    // below the version folder, e.g. "Songs/Song A/Song A.mp3"
  std::string base_sha256;  // 64 lower-case hex digits
};

// The folder below a version folder that holds its patches.
extern const char kPatchFolder[];

// The smallest file a patch is made for (64 KiB): below it, a patch saves a
// player too little to be worth a request of its own.
extern const long long kPatchMinimumBytes;

// The path below the version folder of the patch that remakes
// `target.file_path` from the copy with the SHA-256 `target.base_sha256`:
// "patches/Korvanth.exe.HEX.zst".
std::string get_patch_path(patch_target target);

// The file and base of the patch at `path` below a version folder, or why
// `path` is none: every path get_patch_path forms and no other, so a file of
// the folder that only looks like a patch (outside "patches/", without a
// base's hash of 64 lower-case hex digits before ".zst", of a file whose
// path begins with "patches" or has an empty, "." or ".." component) is not
// taken for one.
result<patch_target> parse_patch_path(std::string path);
