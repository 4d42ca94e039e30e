#include "file_patch.h"

// The stable output buffer, which lets the decoder read back what it made
// from the file being written rather than from a window of its own, is
// among libzstd's advanced parameters.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "content_hash.h"
#include "mapped_file.h"
#include "platform.h"
#include "replace_file.h"

#ifndef KORVANTH_PATCH_LIMIT_BYTES
#error "the build sets KORVANTH_PATCH_LIMIT_BYTES"
#endif
static_assert(KORVANTH_PATCH_LIMIT_BYTES >= 0 && KORVANTH_PATCH_LIMIT_BYTES <= (1LL << 31),
              "libzstd reaches back no more than 2 GiB");

const long long kPatchLimitBytes = KORVANTH_PATCH_LIMIT_BYTES;
const int kPatchLevel = 19;

namespace {

struct compression_freer {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using compression_ptr = std::unique_ptr<ZSTD_CCtx, compression_freer>;

struct decompression_freer {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using decompression_ptr = std::unique_ptr<ZSTD_DCtx, decompression_freer>;

// The smallest window log within `bounds` whose window spans `reach` bytes,
// or the largest there is.
int get_window_log(ZSTD_bounds bounds, long long reach) {
  int log = bounds.lowerBound;
  while (log < bounds.upperBound && (1LL << log) < reach) ++log;
  return log;
}

bool exceeds_patch_limit(const mapped_file& file) {
  return static_cast<unsigned long long>(file.size()) >
         static_cast<unsigned long long>(kPatchLimitBytes);
}

// libzstd's reason for a failed call's `code`; empty when it did not fail.
std::string describe_zstd(size_t code) {
  return ZSTD_isError(code) ? ZSTD_getErrorName(code) : "";
}

// Sets up `context` to compress `made` with `base` as its prefix: the window
// from the end of `made` back to the start of `base`, long-distance matching
// to find what moved far, the size and checksum of `made` in the frame.
// Returns libzstd's reason for a failure, empty on success.
std::string set_up_compression(ZSTD_CCtx* context, int level, const mapped_file& base,
                               const mapped_file& made) {
  ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_windowLog);
  std::string error = describe_zstd(bounds.error);
  if (!error.empty()) return error;
  long long reach = static_cast<long long>(base.size()) + static_cast<long long>(made.size());
  const std::pair<ZSTD_cParameter, int> settings[] = {
      {ZSTD_c_compressionLevel, level},
      {ZSTD_c_windowLog, get_window_log(bounds, reach)},
      {ZSTD_c_enableLongDistanceMatching, 1},
      {ZSTD_c_contentSizeFlag, 1},
      {ZSTD_c_checksumFlag, 1},
  };
  for (const auto& setting : settings) {
    error = describe_zstd(ZSTD_CCtx_setParameter(context, setting.first, setting.second));
    if (!error.empty()) return error;
  }
  // Single-threaded, libzstd's optimal parser (levels 16 and up) takes the
  // long-distance matches only as hints and finds a large base's far
  // changes poorly; a worker of its own runs them over the whole file first,
  // which makes the patch of a 64 MiB file a sixth the size. A libzstd built
  // without threads refuses, and the patch is made all the same.
  (void)ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, 1);
  error = describe_zstd(ZSTD_CCtx_setPledgedSrcSize(context, made.size()));
  if (!error.empty()) return error;
  // Referenced where it lies, for this one frame.
  return describe_zstd(ZSTD_CCtx_refPrefix(context, base.data(), base.size()));
}

// Compresses all of `made` as one frame into `file`, the temporary of
// `patch_path`. Returns an error text, empty on success.
std::string compress_into(ZSTD_CCtx* context, const mapped_file& made, FILE* file,
                          const std::string& new_path, const std::string& patch_path) {
  ZSTD_inBuffer in = {made.data(), made.size(), 0};
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  for (;;) {
    ZSTD_outBuffer out = {buffer.data(), buffer.size(), 0};
    size_t left = ZSTD_compressStream2(context, &out, &in, ZSTD_e_end);
    std::string error = describe_zstd(left);
    if (!error.empty()) return "cannot make a patch of " + new_path + ": " + error;
    std::string reason = append_bytes(file, buffer.data(), out.pos);
    if (!reason.empty()) return describe_write_failure(patch_path, reason, -1);
    if (left == 0) return "";
  }
}

// Decompresses `patch` with `context`, set up with its prefix, handing what
// it makes to `write`; `base_path` names the prefix in errors. Returns an
// error text, empty once exactly `expected_size` bytes are made and the
// frame, all of `patch`, ended.
std::string decompress_into(ZSTD_DCtx* context, std::string_view patch,
                            unsigned long long expected_size, const std::string& base_path,
                            const patch_writer& write) {
  const std::string failed = "cannot apply the patch to " + base_path + ": ";
  ZSTD_inBuffer in = {patch.data(), patch.size(), 0};
  std::vector<char> buffer(ZSTD_DStreamOutSize());
  unsigned long long made = 0;
  for (;;) {
    ZSTD_outBuffer out = {buffer.data(), buffer.size(), 0};
    size_t read_before = in.pos;
    size_t left = ZSTD_decompressStream(context, &out, &in);
    std::string error = describe_zstd(left);
    if (!error.empty()) return failed + error;
    if (out.pos > expected_size - made)
      return failed + "it makes more than the " + std::to_string(expected_size) + " bytes expected";
    made += out.pos;
    if (out.pos > 0) error = write(buffer.data(), out.pos);
    if (!error.empty()) return error;
    if (left == 0) break;
    // Room left in the output means the frame waits for input there is not.
    bool waits = in.pos == in.size && out.pos < out.size;
    if (waits || (out.pos == 0 && in.pos == read_before)) return failed + "the patch is cut short";
  }
  if (in.pos != in.size) return failed + "the patch goes on after its frame";
  if (made != expected_size)
    return failed + "it makes " + std::to_string(made) + " bytes, not the " +
           std::to_string(expected_size) + " expected";
  return "";
}

}  // namespace

std::string make_patch(std::string base_path, std::string new_path, std::string patch_path,
                       int level) {
  result<mapped_file> base = map_file(base_path);
  if (!base.ok()) return "cannot read " + base_path + ": " + base.error;
  result<mapped_file> made = map_file(new_path);
  if (!made.ok()) return "cannot read " + new_path + ": " + made.error;
  if (exceeds_patch_limit(base.value) || exceeds_patch_limit(made.value))
    return "cannot make a patch of " + new_path + ": " +
           (exceeds_patch_limit(base.value) ? base_path : new_path) + " is larger than the " +
           std::to_string(kPatchLimitBytes) + " bytes a patch covers";
  compression_ptr context(ZSTD_createCCtx());
  if (!context) return "cannot make a patch of " + new_path + ": libzstd has no memory for it";
  std::string error = set_up_compression(context.get(), level, base.value, made.value);
  if (!error.empty()) return "cannot make a patch of " + new_path + ": " + error;
  temp_file temp = create_temp_beside(patch_path);
  if (!temp.file) return temp.error;
  error = compress_into(context.get(), made.value, temp.file.get(), new_path, patch_path);
  if (!error.empty()) {
    discard_temp_file(std::move(temp));
    return error;
  }
  return commit_temp_file(std::move(temp));
}

patch_writer write_to_file(FILE* file, std::string path) {
  return [file, path](const char* data, size_t size) -> std::string {
    std::string reason = append_bytes(file, data, size);
    return reason.empty() ? "" : describe_write_failure(path, reason, -1);
  };
}

namespace {

// Checks that a patch whose frame says it makes `declared` bytes (what
// ZSTD_getFrameContentSize said) makes the `expected_size` bytes the caller
// needs, maps `base_path` into `base` and sets up `context` to decompress
// with it as the prefix. Returns an error text, empty on success.
std::string set_up_decompression(ZSTD_DCtx* context, std::string base_path,
                                 unsigned long long declared, long long expected_size,
                                 mapped_file* base) {
  const std::string failed = "cannot apply the patch to " + base_path + ": ";
  if (expected_size < 0 || expected_size > kPatchLimitBytes)
    return failed + "no patch makes a file of " + std::to_string(expected_size) +
           " bytes (the limit is " + std::to_string(kPatchLimitBytes) + ")";
  if (declared == ZSTD_CONTENTSIZE_ERROR) return failed + "the patch is no zstd frame";
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN)
    return failed + "the patch does not say the size of what it makes";
  if (declared != static_cast<unsigned long long>(expected_size))
    return failed + "the patch makes " + std::to_string(declared) + " bytes, not the " +
           std::to_string(expected_size) + " expected";
  result<mapped_file> mapped = map_file(base_path);
  if (!mapped.ok()) return "cannot read " + base_path + ": " + mapped.error;
  *base = std::move(mapped.value);
  if (exceeds_patch_limit(*base))
    return failed + "it is larger than the " + std::to_string(kPatchLimitBytes) +
           " bytes a patch covers";
  ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  std::string error = describe_zstd(bounds.error);
  // No window larger than the patch can have needed: a frame that asks for
  // more is refused before libzstd takes the memory for it.
  long long reach = static_cast<long long>(base->size()) + expected_size;
  if (error.empty())
    error = describe_zstd(
        ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, get_window_log(bounds, reach)));
  if (error.empty()) error = describe_zstd(ZSTD_DCtx_refPrefix(context, base->data(), base->size()));
  return error.empty() ? "" : failed + error;
}

// How much of a patch is read at once; how much of it libzstd is handed at
// once, since a few bytes of a patch can make a block (128 KiB) of a file
// copied from its base, so that one call makes at most about a MiB; and how
// much of what it makes is written before the pages written so far are let
// go of (a 64 MiB file then costs its base and about 20 MiB).
const size_t kPatchPieceBytes = 1u << 20;
const size_t kFeedBytes = 64;
const size_t kReleaseEveryBytes = 1u << 20;
const size_t kWritebackEveryBytes = 8u << 20;

// Decompresses the patch read from `patch` with `context`, set up with its
// prefix, into all of `view`, hashing what it makes into `hasher`. Returns
// an error text, empty once the frame, all of the patch, made all of `view`.
std::string decompress_into_view(ZSTD_DCtx* context, FILE* patch, FILE* into,
                                 const writable_map& view, content_hasher hasher,
                                 const std::string& base_path, const std::string& patch_path) {
  const std::string failed = "cannot apply the patch to " + base_path + ": ";
  std::vector<char> piece(kPatchPieceBytes);
  ZSTD_outBuffer out = {view.data(), view.size(), 0};
  size_t released = 0;
  for (;;) {
    size_t got = std::fread(piece.data(), 1, piece.size(), patch);
    if (got == 0 && std::ferror(patch)) return "cannot read " + patch_path;
    if (got == 0) return failed + "the patch is cut short";
    ZSTD_inBuffer in = {piece.data(), 0, 0};
    while (in.pos < got) {
      in.size = std::min(got, in.pos + kFeedBytes);
      size_t made_before = out.pos, read_before = in.pos;
      size_t left = ZSTD_decompressStream(context, &out, &in);
      std::string error = describe_zstd(left);
      if (!error.empty()) return failed + error;
      add_to_hash(hasher, view.data() + made_before, out.pos - made_before);
      if (out.pos - released >= kReleaseEveryBytes) {
        release_pages(view, out.pos);
        // What was let go of is written to disk from now on, as a whole
        // file's body is while it arrives, so that the flush at the end
        // finds little left to write.
        if (out.pos / kWritebackEveryBytes != released / kWritebackEveryBytes) start_writeback(into);
        released = out.pos;
      }
      if (left == 0) {
        bool trailing = in.pos < got || std::fread(piece.data(), 1, 1, patch) > 0;
        if (trailing) return failed + "the patch goes on after its frame";
        if (out.pos != out.size)
          return failed + "it makes " + std::to_string(out.pos) + " bytes, not the " +
                 std::to_string(out.size) + " expected";
        return "";
      }
      // The whole result is the buffer: a frame that neither reads nor makes
      // more wants to make more than it.
      if (out.pos == made_before && in.pos == read_before)
        return failed + "it makes more than the " + std::to_string(out.size) + " bytes expected";
    }
  }
}

}  // namespace

std::string apply_patch(std::string base_path, std::string_view patch, long long expected_size,
                        patch_writer write) {
  decompression_ptr context(ZSTD_createDCtx());
  if (!context) return "cannot apply the patch to " + base_path + ": libzstd has no memory for it";
  unsigned long long declared = ZSTD_getFrameContentSize(patch.data(), patch.size());
  mapped_file base;
  std::string error = set_up_decompression(context.get(), base_path, declared, expected_size, &base);
  if (!error.empty()) return error;
  return decompress_into(context.get(), patch, declared, base_path, write);
}

result<std::string> apply_patch_to_temp(std::string base_path, std::string patch_path,
                                        long long expected_size, FILE* into) {
  const std::string failed = "cannot apply the patch to " + base_path + ": ";
  result<file_ptr> patch = open_for_reading(patch_path);
  if (!patch.ok()) return fail("cannot read " + patch_path + ": " + patch.error);
  // The frame's header, at most ZSTD_FRAMEHEADERSIZE_MAX bytes, says what
  // the patch makes; the rest is read in pieces.
  char header[ZSTD_FRAMEHEADERSIZE_MAX];
  size_t header_size = std::fread(header, 1, sizeof header, patch.value.get());
  if (header_size < sizeof header && std::ferror(patch.value.get()))
    return fail("cannot read " + patch_path);
  if (std::fseek(patch.value.get(), 0, SEEK_SET) != 0) return fail("cannot read " + patch_path);
  unsigned long long declared = ZSTD_getFrameContentSize(header, header_size);
  decompression_ptr context(ZSTD_createDCtx());
  if (!context) return fail(failed + "libzstd has no memory for it");
  mapped_file base;
  std::string error = set_up_decompression(context.get(), base_path, declared, expected_size, &base);
  if (!error.empty()) return fail(error);
  // An empty result has no map to decode into; no patch is made for one.
  if (expected_size == 0) return fail(failed + "no patch makes an empty file");
  // Decoded straight into the file's map, the result needs no window of
  // libzstd's own, which would hold as much as the file in memory.
  error = describe_zstd(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1));
  if (!error.empty()) return fail(failed + error);
  result<writable_map> view = map_for_writing(into, expected_size);
  if (!view.ok()) return fail(failed + "cannot write the result: " + view.error);
  content_hasher hasher = start_hash_beside();
  error = decompress_into_view(context.get(), patch.value.get(), into, view.value, hasher,
                               base_path, patch_path);
  if (!error.empty()) return fail(error);
  result<std::string> made = finish_hash(hasher);
  if (!made.ok()) return fail(failed + made.error);
  error = flush_map(view.value);
  if (!error.empty()) return fail(failed + "cannot write the result: " + error);
  return made;
}

std::string apply_patch_file(std::string base_path, std::string patch_path, long long expected_size,
                             patch_writer write) {
  result<mapped_file> patch = map_file(patch_path);
  if (!patch.ok()) return "cannot read " + patch_path + ": " + patch.error;
  return apply_patch(base_path, patch.value.bytes(), expected_size, std::move(write));
}
