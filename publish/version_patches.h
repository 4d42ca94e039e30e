// The binary patches of a version being published: a new file that replaces
// an earlier copy at its installation path gets patches from the last few
// distinct earlier copies, so that a player who holds one of them fetches
// its changes rather than the whole file.
#pragma once

#include <string>
#include <vector>

#include "result.h"
#include "snapshot.h"

// How many distinct earlier copies of a file add makes patches from unless
// the operator says otherwise.
extern const int kDefaultPatchBases;

// The most distinct earlier copies the operator may ask for.
extern const int kMaxPatchBases;

// The option of add that sets the number of earlier copies ("--patches N").
extern const char kPatchesOption[];

// Whether a new file of `size` bytes gets patches: from kPatchMinimumBytes
// up to kPatchLimitBytes. Free of I/O.
bool wants_patches(long long size);

// Whether a patch of `patch_size` bytes for a file of `file_size` bytes is
// worth publishing: smaller than half the file. Free of I/O.
bool is_patch_worth_it(long long patch_size, long long file_size);

// What write_version_patches did.
struct patches_made {
  std::vector<std::string> written;   // below the version folder, in the order made
  std::vector<std::string> warnings;  // "PATH: why" of each earlier copy passed over
};

// Writes into `folder` (the folder of version `advanced.hundredths`, filled
// under a temporary name below ROOT/game_data) the patches of its files
// that wants_patches: for each file `advanced` names as written by that
// version whose installation path `published` (the current version's
// snapshot) names, one from each of the last `bases` distinct earlier copies
// of that path (by SHA-256, newest first, other than the new file's own),
// walking back through the versions that wrote it; each at get_patch_path
// below `folder`, kept only where is_patch_worth_it. An earlier copy whose
// bytes differ from what its version's index says is passed over with a
// warning. Fails with "PATH: why" when a patch cannot be made or placed.
result<patches_made> write_version_patches(std::string root, std::string folder,
                                           version_snapshot published,
                                           version_snapshot advanced, int bases);
