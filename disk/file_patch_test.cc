/*
 * Tests the binary patch functions end to end on real files, in a fresh temporary folder for each
 * test. Each test writes a base and a new file and makes a patch with make_patch. It then applies
 * the patch by streaming through apply_patch, into a temporary through apply_patch_to_temp, or
 * from the patch's file through apply_patch_file, and compares what is remade byte for byte.
 * Failing cases check the error's leading text and a telling fragment, and that no temporary is
 * left behind. Frames built by hand or with libzstd directly probe the size and window checks, and
 * a Windows build, when one is given, is run on the same patch.
 */
#include "file_patch.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "content_hash.h"
#include "platform.h"
#include "replace_file.h"
#include "program_harness.h"
#include "temp_dir.h"

namespace {

// A new build of `base`: a few blocks changed, bytes inserted in the middle
// and some taken out near the end.
std::string change_binary(std::string base) {
  // The result is always base.size() + 3096 bytes, whatever the bytes put in: a 4096-byte
  // insertion less a 1000-byte removal. So a 512 KiB base of 524288 bytes gives 527384, and two
  // calls on one base agree in size.
  std::string changed = base;
  // The last position is size() - 5000, so the base must hold at least 5000 bytes, or the unsigned
  // subtraction wraps and replace throws.
  for (size_t at : {size_t{1000}, changed.size() / 3, changed.size() - 5000})
    changed.replace(at, 64, random_bytes(64, static_cast<unsigned>(at)));
  // The insertion lands in the middle after the replacements, so the removal 2000 bytes before the
  // new end falls past all three of them.
  changed.insert(changed.size() / 2, random_bytes(4096, 7));
  changed.erase(changed.size() - 2000, 1000);
  return changed;
}

// A frame written by hand: `content` in raw blocks of 64 KiB, a header
// saying `content`'s size and a window of 2^(10 + `window_exponent`) bytes.
std::string make_raw_frame(int window_exponent, std::string content) {
  std::string frame = "\x28\xb5\x2f\xfd";
  frame += '\x80';  // a four-byte size, no single segment, no checksum
  // The three mantissa bits stay zero, so exponent 8 asks for 2^18 = 256 KiB and exponent 16 for
  // 2^26 = 64 MiB.
  frame += static_cast<char>(window_exponent << 3);
  // The content size goes out little-endian in four bytes, so content beyond 4 GiB cannot be
  // described here.
  for (int shift : {0, 8, 16, 24}) frame += static_cast<char>((content.size() >> shift) & 0xff);
  const size_t kBlock = 64 * 1024;
  for (size_t at = 0; at < content.size(); at += kBlock) {
    size_t size = std::min(kBlock, content.size() - at);
    // Bit 0 marks the last block, bits 1 and 2 stay zero for a raw block, and the size starts at
    // bit 3. For 200 KiB (204800 bytes) there are three 65536-byte blocks and then a last one of
    // 8192, whose header is 1 | 8192 << 3 = 65537.
    size_t header = (at + size == content.size() ? 1 : 0) | (size << 3);  // raw
    for (int shift : {0, 8, 16}) frame += static_cast<char>((header >> shift) & 0xff);
    frame += content.substr(at, size);
  }
  return frame;
}

// Each test gets its own empty folder, and the whole tree is removed afterwards, so fixed names
// such as base.bin never clash between tests.
struct FilePatchTest : testing::Test {
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override { remove_tree(dir); }

  // Writes `base` and `made`, and the patch that remakes `made` from
  // `base`; make_patch's error.
  std::string make(std::string base, std::string made) {
    // Both inputs and the patch live under fixed names in the folder, so each call overwrites the
    // previous test row's files.
    write_file(dir + "/base.bin", base);
    write_file(dir + "/new.bin", made);
    return make_patch(dir + "/base.bin", dir + "/new.bin", dir + "/new.bin.zst");
  }

  // pieces counts the writer's calls; only apply sets it, so it stays 0 for results from
  // apply_to_temp.
  struct applied {
    std::string error;
    std::string output;
    size_t pieces = 0;
  };

  // Applies `patch` to the file `base_path`, expecting `expected_size` bytes.
  applied apply(std::string base_path, std::string patch, long long expected_size) {
    applied result;
    // The writer appends each piece and returns an empty text, which tells apply_patch to go on.
    result.error = apply_patch(base_path, patch, expected_size, [&](const char* data, size_t size) {
      result.output.append(data, size);
      ++result.pieces;
      return std::string();
    });
    return result;
  }

  // apply through apply_patch_to_temp: the patch from a file, the result in
  // a temporary beside out.bin, which it replaces once made.
  applied apply_to_temp(std::string base_path, std::string patch, long long expected_size) {
    applied made;
    write_file(dir + "/patch.zst", patch);
    temp_file temp = create_temp_beside(dir + "/out.bin");
    // A temporary that cannot be made is reported as the result's error, with no output.
    if (!temp.file) return {temp.error, "", 0};
    result<std::string> sha256 =
        apply_patch_to_temp(base_path, dir + "/patch.zst", expected_size, temp.file.get());
    // The patch file is removed whether or not applying succeeded, so folder listings later see
    // only the test's own files.
    EXPECT_EQ("", remove_file(dir + "/patch.zst"));
    if (!sha256.ok()) {
      // On failure the temporary is thrown away rather than committed, so out.bin never appears
      // and no temporary is left.
      discard_temp_file(std::move(temp));
      return {sha256.error, "", 0};
    }
    made.error = commit_temp_file(std::move(temp));
    made.output = read_file(dir + "/out.bin");
    EXPECT_EQ("", remove_file(dir + "/out.bin"));
    // The returned SHA-256 must be the hash of the bytes that ended up in out.bin, not of anything
    // else.
    EXPECT_EQ(compute_sha256(made.output).value, sha256.value) << "the hash of what was made";
    return made;
  }

  // The patch applied both ways, each result named.
  std::vector<std::pair<std::string, applied>> apply_both(std::string base_path, std::string patch,
                                                           long long expected_size) {
    // Streaming runs first, then the temporary; each result is labelled so that a failing
    // assertion names the way it failed.
    return {{"streamed", apply(base_path, patch, expected_size)},
            {"into a temporary", apply_to_temp(base_path, patch, expected_size)}};
  }

  std::string patch() { return read_file(dir + "/new.bin.zst"); }

  std::string dir;
};

TEST_F(FilePatchTest, AChangedBinaryCostsOnlyItsChanges) {
  const std::string base = random_bytes(512 * 1024, 1);
  const std::string made = change_binary(base);
  ASSERT_EQ("", make(base, made));
  const std::string bytes = patch();
  // For a 527384-byte new file the patch must stay under 10547 bytes, which only holds if it
  // carries the changes rather than the file.
  EXPECT_LT(bytes.size(), made.size() / 50) << "the patch holds the file, not its changes";

  applied result = apply(dir + "/base.bin", bytes, made.size());
  ASSERT_EQ("", result.error);
  EXPECT_TRUE(result.output == made);
  // More than one call shows the output is handed over as it is decompressed, not gathered and
  // given once.
  EXPECT_GT(result.pieces, 1u) << "the output came in one piece, not as it was decompressed";
  applied into_temp = apply_to_temp(dir + "/base.bin", bytes, made.size());
  ASSERT_EQ("", into_temp.error);
  EXPECT_TRUE(into_temp.output == made);
  // The listing must hold exactly the three files, so neither patch.zst nor a temporary beside
  // out.bin survives.
  EXPECT_EQ("base.bin\nnew.bin\nnew.bin.zst\n", list_files(dir)) << "no temporary is left";

  // The same from the patch's file into a file.
  auto opened = open_for_writing(dir + "/remade.bin", false);
  ASSERT_TRUE(opened.ok()) << opened.error;
  file_ptr out = std::move(opened.value);
  EXPECT_EQ("", apply_patch_file(dir + "/base.bin", dir + "/new.bin.zst", made.size(),
                                 write_to_file(out.get(), dir + "/remade.bin")));
  // Flushed and closed before reading back, so the comparison sees everything write_to_file
  // appended.
  ASSERT_EQ("", flush_to_disk(out.get()));
  out.reset();
  EXPECT_TRUE(read_file(dir + "/remade.bin") == made);
}

// Level 3 looks back 2 MiB of its own accord; a patch looks back over the
// whole base whatever its level.
TEST_F(FilePatchTest, APatchReachesBackToTheBasesStart) {
  // 3 MiB is past the 2 MiB that level 3 reaches by itself, so the first replacement near the
  // base's start is only found if the window reaches the whole base.
  const std::string base = random_bytes(3 * 1024 * 1024, 8);
  const std::string made = change_binary(base);
  write_file(dir + "/base.bin", base);
  write_file(dir + "/new.bin", made);
  ASSERT_EQ("", make_patch(dir + "/base.bin", dir + "/new.bin", dir + "/new.bin.zst", 3));
  EXPECT_LT(patch().size(), made.size() / 50);
  for (const auto& [way, result] : apply_both(dir + "/base.bin", patch(), made.size())) {
    ASSERT_EQ("", result.error) << way;
    EXPECT_TRUE(result.output == made) << way;
  }
}

TEST_F(FilePatchTest, RemakesFilesFromBasesOfAnySize) {
  const std::string some = random_bytes(100 * 1024, 2);
  struct row {
    std::string name;
    std::string base;
    std::string made;
  };
  // Each row tests an edge of the sizes: empty on either side or both, identical bytes, and a text
  // too short to share much with its base.
  const std::vector<row> rows = {
      {"an empty base", "", some},
      {"an empty new file", some, ""},
      {"both empty", "", ""},
      {"the same bytes", some, some},
      {"a short text", "speed=1.0\nlife=3\n", "speed=1.5\nlife=3\nbonus=on\n"},
  };
  for (const row& r : rows) {
    ASSERT_EQ("", make(r.base, r.made)) << r.name;
    applied result = apply(dir + "/base.bin", patch(), r.made.size());
    EXPECT_EQ("", result.error) << r.name;
    EXPECT_TRUE(result.output == r.made) << r.name;
    // No patch is made for an empty file, and none is applied into one.
    applied into_temp = apply_to_temp(dir + "/base.bin", patch(), r.made.size());
    // Only an empty new file fails through the temporary, with this exact text; every other row
    // must succeed both ways.
    EXPECT_EQ(r.made.empty() ? "cannot apply the patch to " + dir + "/base.bin: no patch makes an empty file" : "",
              into_temp.error) << r.name;
    EXPECT_TRUE(into_temp.output == r.made) << r.name;
  }
  ASSERT_EQ("", make(some, some));
  // 100 KiB patched against itself must cost under 1000 bytes.
  EXPECT_LT(patch().size(), 1000u) << "a file patched against itself";
}

TEST_F(FilePatchTest, AnotherBaseIsRefused) {
  const std::string base = random_bytes(256 * 1024, 3);
  const std::string made = change_binary(base);
  ASSERT_EQ("", make(base, made));
  const std::string bytes = patch();
  std::string one_byte_changed = base;
  one_byte_changed[base.size() / 2] ^= 1;
  struct row {
    std::string name;
    std::string base;
  };
  // Every row differs from the patch's base, from a single flipped bit to the new file itself, and
  // each must fail both ways under the base's path.
  const std::vector<row> rows = {
      {"one byte changed", one_byte_changed},
      {"empty", ""},
      {"cut short", base.substr(0, base.size() - 1000)},
      {"longer", base + "more"},
      {"the new file itself", made},
  };
  for (const row& r : rows) {
    write_file(dir + "/other.bin", r.base);
    for (const auto& [way, result] : apply_both(dir + "/other.bin", bytes, made.size()))
      EXPECT_NE(std::string::npos, result.error.find("cannot apply the patch to " + dir + "/other.bin: "))
          << r.name << ", " << way << ": " << result.error;
  }
  // A missing base fails before anything is decompressed, so the error leads with cannot read and
  // no output is made.
  for (const auto& [way, missing] : apply_both(dir + "/missing.bin", bytes, made.size())) {
    EXPECT_EQ(0u, missing.error.find("cannot read " + dir + "/missing.bin: ")) << way << ": " << missing.error;
    EXPECT_EQ("", missing.output);
  }
}

TEST_F(FilePatchTest, ABrokenPatchFailsSayingWhy) {
  const std::string base = random_bytes(256 * 1024, 4);
  const std::string made = change_binary(base);
  ASSERT_EQ("", make(base, made));
  const std::string bytes = patch();
  std::string flipped = bytes, bad_checksum = bytes;
  flipped[bytes.size() / 2] ^= 0x10;
  bad_checksum[bytes.size() - 1] ^= 1;
  struct row {
    std::string name;
    std::string patch;
    long long expected_size;
    std::string error;
  };
  // Kept signed so that the rows can ask for one byte more or less than made and for -1.
  const long long size = static_cast<long long>(made.size());
  // Each error is a fragment expected somewhere in the text; a flipped byte can fail at different
  // stages, so only the separator is asked for there.
  const std::vector<row> rows = {
      {"empty", "", size, "the patch is no zstd frame"},
      {"three bytes", bytes.substr(0, 3), size, "the patch is no zstd frame"},
      {"no zstd at all", "speed=1.0\nlife=3\n", size, "the patch is no zstd frame"},
      {"its header alone", bytes.substr(0, 12), size, "the patch is cut short"},
      {"half of it", bytes.substr(0, bytes.size() / 2), size, "the patch is cut short"},
      {"all but its last byte", bytes.substr(0, bytes.size() - 1), size, "the patch is cut short"},
      {"a byte flipped", flipped, size, ": "},
      {"its checksum changed", bad_checksum, size, "checksum"},
      {"a second frame after it", bytes + bytes, size, "the patch goes on after its frame"},
      {"a byte after it", bytes + "x", size, "the patch goes on after its frame"},
      {"a byte more expected", bytes, size + 1, "bytes, not the " + std::to_string(size + 1) + " expected"},
      {"a byte less expected", bytes, size - 1, "bytes, not the " + std::to_string(size - 1) + " expected"},
      {"a size below zero", bytes, -1, "no patch makes a file of -1 bytes"},
      {"a size above the limit", bytes, kPatchLimitBytes + 1, "no patch makes a file of"},
  };
  for (const row& r : rows) {
    for (const auto& [way, result] : apply_both(dir + "/base.bin", r.patch, r.expected_size)) {
      EXPECT_EQ(0u, result.error.find("cannot apply the patch to " + dir + "/base.bin: "))
          << r.name << ", " << way << ": " << result.error;
      EXPECT_NE(std::string::npos, result.error.find(r.error)) << r.name << ", " << way << ": " << result.error;
      // However a patch fails, no more than the true file's size is ever handed out.
      EXPECT_LE(result.output.size(), made.size()) << r.name;
    }
  }
  // After every failing row the folder must hold only what make wrote, so each failure through the
  // temporary discarded it.
  EXPECT_EQ("base.bin\nnew.bin\nnew.bin.zst\n", list_files(dir)) << "no temporary is left";
}

TEST_F(FilePatchTest, AFrameMustSayItsSizeAndAskForNoLargerWindow) {
  write_file(dir + "/empty.bin", "");
  // More than libzstd's piece of output, so that it needs the window.
  const size_t size = 200 * 1024;
  const std::string content = random_bytes(size, 5);
  // A window of 256 KiB holds the content; one of 64 MiB is more than an
  // empty base and 200 KiB can need, though libzstd would take it by default.
  const std::string fitting = make_raw_frame(8, content), wide = make_raw_frame(16, content);
  std::string check(size, '\0');
  // Plain libzstd decompresses the wide frame, so its refusal below is down to the window alone
  // and not to a badly built frame.
  ASSERT_EQ(size, ZSTD_decompress(&check[0], check.size(), wide.data(), wide.size()));
  ASSERT_TRUE(check == content);
  applied fits = apply(dir + "/empty.bin", fitting, size);
  EXPECT_EQ("", fits.error);
  EXPECT_TRUE(fits.output == content);
  applied too_wide = apply(dir + "/empty.bin", wide, size);
  // The wide frame fails before any output, since the window is checked against an empty base plus
  // 200 KiB before decompressing.
  EXPECT_NE(std::string::npos, too_wide.error.find("too much memory")) << too_wide.error;
  EXPECT_EQ("", too_wide.output);

  // A frame that does not say its size cannot be checked against the index.
  std::string unsized(ZSTD_compressBound(content.size()), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ASSERT_NE(nullptr, context);
  // Turning off the content size flag gives an otherwise valid frame whose header leaves the size
  // out.
  ASSERT_EQ(0u, ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0));
  size_t made = ZSTD_compress2(context, &unsized[0], unsized.size(), content.data(), content.size());
  ZSTD_freeCCtx(context);
  ASSERT_FALSE(ZSTD_isError(made));
  unsized.resize(made);
  applied without_size = apply(dir + "/empty.bin", unsized, size);
  EXPECT_NE(std::string::npos, without_size.error.find("does not say the size")) << without_size.error;
}

// The writer fails at once; apply_patch must stop at that first call and return its text
// unchanged.
TEST_F(FilePatchTest, AFailedWriteStopsThePatch) {
  const std::string base = random_bytes(64 * 1024, 6);
  ASSERT_EQ("", make(base, change_binary(base)));
  int calls = 0;
  // change_binary is called again only for its size, which does not depend on the bytes it puts
  // in.
  std::string error = apply_patch(dir + "/base.bin", patch(), change_binary(base).size(),
                                  [&](const char*, size_t) {
                                    ++calls;
                                    return std::string("cannot write x: the disk is full");
                                  });
  EXPECT_EQ("cannot write x: the disk is full", error);
  EXPECT_EQ(1, calls);
}

TEST_F(FilePatchTest, APatchIsPutInPlaceWholeOrNotAtAll) {
  write_file(dir + "/new.bin.zst", "the old patch");
  write_file(dir + "/base.bin", "base");
  // Nothing to read: the old patch stays.
  std::string error = make_patch(dir + "/base.bin", dir + "/missing.bin", dir + "/new.bin.zst");
  EXPECT_EQ(0u, error.find("cannot read " + dir + "/missing.bin: ")) << error;
  error = make_patch(dir + "/missing.bin", dir + "/base.bin", dir + "/new.bin.zst");
  EXPECT_EQ(0u, error.find("cannot read " + dir + "/missing.bin: ")) << error;
  // A file above the limit is never patched; a sparse one costs no disk.
  write_file(dir + "/huge.bin", "");
  // Truncating an empty file to the limit plus one makes it one byte too large without writing its
  // bytes.
  ASSERT_EQ(0, truncate((dir + "/huge.bin").c_str(), kPatchLimitBytes + 1));
  error = make_patch(dir + "/base.bin", dir + "/huge.bin", dir + "/new.bin.zst");
  EXPECT_NE(std::string::npos, error.find(dir + "/huge.bin is larger than the " +
                                          std::to_string(kPatchLimitBytes) + " bytes a patch covers"))
      << error;
  error = make_patch(dir + "/huge.bin", dir + "/base.bin", dir + "/new.bin.zst");
  EXPECT_NE(std::string::npos, error.find(dir + "/huge.bin is larger than")) << error;
  // None of the four failures touched the old patch, and the listing shows no temporary next to
  // it.
  EXPECT_EQ("the old patch", patch());
  EXPECT_EQ("base.bin\nhuge.bin\nnew.bin.zst\n", list_files(dir));
  ASSERT_EQ("", remove_file(dir + "/huge.bin"));

  // Made, it replaces the old one and leaves no temporary behind.
  ASSERT_EQ("", make("base", "based"));
  EXPECT_EQ("based", apply(dir + "/base.bin", patch(), 5).output);
  EXPECT_EQ("base.bin\nnew.bin\nnew.bin.zst\n", list_files(dir));
  // A missing folder is refused with the folder named.
  error = make_patch(dir + "/base.bin", dir + "/new.bin", dir + "/no folder/new.bin.zst");
  EXPECT_NE(std::string::npos, error.find("cannot write in the folder of " + dir + "/no folder/"))
      << error;
}

// The Windows half applies a patch the native half made, mapping its base and
// the patch as Windows does, and refuses it on another base there too.
using WindowsFilePatchTest = FilePatchTest;

TEST_F(WindowsFilePatchTest, AppliesANativePatchUnderWine) {
  // Skipped when no Windows build folder is given to the tests.
  if (std::string(KORVANTH_WINDOWS_BUILD_DIR).empty())
    GTEST_SKIP() << "no Windows build was given to the tests";
  std::string program = std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/patch-check.exe";
  if (!path_exists(program))
    GTEST_SKIP() << "the Windows build has no patch-check.exe: it predates the patches there";
  std::string command = wine_command(program);
  ASSERT_FALSE(command.empty()) << "cannot make the wine prefix; see " KORVANTH_WINE_PREFIX ".log";
  const std::string base = random_bytes(512 * 1024, 9);
  const std::string made = change_binary(base);
  ASSERT_EQ("", make(base, made));
  std::string other = base;
  other[base.size() / 2] ^= 1;
  write_file(dir + "/other.bin", other);
  struct row {
    std::string base_name;
    bool applies;
  };
  for (const row& r : {row{"base.bin", true}, row{"other.bin", false}}) {
    // Run inside the folder with relative names, the base and patch arguments, the expected size
    // and an output name; the output is captured in out.txt and stdin comes from /dev/null.
    std::string run = "cd " + quote(dir) + " && " + command + " " + r.base_name + " new.bin.zst " +
                      std::to_string(made.size()) + " remade.bin >out.txt 2>&1 </dev/null";
    int status = std::system(run.c_str());
    std::string out = read_file(dir + "/out.txt");
    // Success is a normal exit with status 0, and it must happen exactly when the true base is
    // given.
    EXPECT_EQ(r.applies, WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.base_name << ": " << out;
    if (r.applies)
      EXPECT_TRUE(read_file(dir + "/remade.bin") == made) << out;
    else
      EXPECT_EQ(0u, out.find("cannot apply the patch to other.bin: ")) << out;
  }
}

}  // namespace
