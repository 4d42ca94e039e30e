/*
 * Tests that get_patch_path and parse_patch_path agree on every valid path, and that
 * parse_patch_path refuses near misses. Each refusal is checked by a phrase of its error, so it
 * fails at the intended test. Valid rows form a patch path and parse it back to the same file and
 * hash. Refused rows cover a wrong prefix, a malformed tail, bad components and nesting under
 * "patches".
 */
#include "patch_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The hash is 16 + 47 + 1 = 64 lower-case hex digits.
const std::string kHash = "0123456789abcdef" + std::string(47, 'e') + "f";

TEST(PatchPathTest, NamesTheFileAndTheBaseAndReadsBack) {
  struct row {
    std::string file_path;
    std::string patch_path;
  };
  // Each row pairs a file path with the patch path formed for it.
  const std::vector<row> rows = {
      {"Korvanth.exe", "patches/Korvanth.exe." + kHash + ".zst"},
      {"Songs/Song A/Song A.mp3", "patches/Songs/Song A/Song A.mp3." + kHash + ".zst"},
      {"others_files/data.pak", "patches/others_files/data.pak." + kHash + ".zst"},
      {"a/b/c/d/e/deep file.bin", "patches/a/b/c/d/e/deep file.bin." + kHash + ".zst"},
      // Names that themselves look like patches or hashes stay whole.
      {"others_files/x." + kHash + ".zst", "patches/others_files/x." + kHash + ".zst." + kHash + ".zst"},
      {"no suffix", "patches/no suffix." + kHash + ".zst"},
      {"..name", "patches/..name." + kHash + ".zst"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(r.patch_path, get_patch_path({r.file_path, kHash}));
    result<patch_target> parsed = parse_patch_path(r.patch_path);
    ASSERT_TRUE(parsed.ok()) << r.patch_path << ": " << parsed.error;
    EXPECT_EQ(r.file_path, parsed.value.file_path);
    EXPECT_EQ(kHash, parsed.value.base_sha256);
  }
}

TEST(PatchPathTest, RefusesWhatOnlyLooksLikeAPatch) {
  // The tail holds a dot, the hash and ".zst", 69 bytes in all.
  const std::string tail = "." + kHash + ".zst";
  struct row {
    std::string path;
    std::string error;
  };
  // These rows cover the wrong case, a missing slash or a leading slash, or "patches" found deeper
  // in the path. Tail errors include too few or too many hash digits, upper-case or non-hex
  // digits, '-' for '.', a wrong suffix, and a tail with no file path before it. The last rows put
  // the file below patches/ itself.
  const std::vector<row> rows = {
      {"Korvanth.exe", "is not below patches/"},
      {"Korvanth.exe" + tail, "is not below patches/"},
      {"Songs/patches/A.mp3" + tail, "is not below patches/"},
      {"others_files/patches/a.bin" + tail, "is not below patches/"},
      {"Patches/Korvanth.exe" + tail, "is not below patches/"},
      {"patches" + tail, "is not below patches/"},
      {"/patches/Korvanth.exe" + tail, "is not below patches/"},
      {"patches/Korvanth.exe.zst", "does not end in a file's path"},
      {"patches/Korvanth.exe", "does not end in a file's path"},
      {"patches/" + tail.substr(1), "does not end in a file's path"},
      {"patches/" + tail, "does not end in a file's path"},
      {"patches/Korvanth.exe." + kHash, "does not end in a file's path"},
      {"patches/Korvanth.exe." + kHash + ".zstd", "does not end in a file's path"},
      {"patches/Korvanth.exe." + kHash + ".zst.part", "does not end in a file's path"},
      {"patches/Korvanth.exe." + kHash.substr(1) + ".zst", "does not end in a file's path"},
      {"patches/Korvanth.exe." + kHash + "0.zst", "does not end in a file's path"},
      {"patches/Korvanth.exe-" + kHash + ".zst", "does not end in a file's path"},
      {"patches/Korvanth.exe." + std::string(64, 'A') + ".zst", "does not end in a file's path"},
      {"patches/Korvanth.exe." + std::string(64, 'g') + ".zst", "does not end in a file's path"},
      {"patches//Korvanth.exe" + tail, "an empty, \".\" or \"..\" component"},
      {"patches/Songs//A.mp3" + tail, "an empty, \".\" or \"..\" component"},
      {"patches/Songs/" + tail, "an empty, \".\" or \"..\" component"},
      {"patches/../Korvanth.exe" + tail, "an empty, \".\" or \"..\" component"},
      {"patches/./Korvanth.exe" + tail, "an empty, \".\" or \"..\" component"},
      {"patches/Songs/.." + tail, "an empty, \".\" or \"..\" component"},
      {"patches/patches/Korvanth.exe" + tail + tail, "below patches/ itself"},
      {"patches/patches" + tail, "below patches/ itself"},
  };
  for (const row& r : rows) {
    result<patch_target> parsed = parse_patch_path(r.path);
    EXPECT_FALSE(parsed.ok()) << r.path;
    EXPECT_NE(std::string::npos, parsed.error.find(r.error)) << r.path << ": " << parsed.error;
  }
}

}  // namespace
