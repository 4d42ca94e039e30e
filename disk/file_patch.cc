#include "file_patch.h"

#include <zstd.h>

#include <memory>
#include <utility>
#include <vector>

#include "mapped_file.h"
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

std::string apply_patch(std::string base_path, std::string_view patch, long long expected_size,
                        patch_writer write) {
  const std::string failed = "cannot apply the patch to " + base_path + ": ";
  if (expected_size < 0 || expected_size > kPatchLimitBytes)
    return failed + "no patch makes a file of " + std::to_string(expected_size) +
           " bytes (the limit is " + std::to_string(kPatchLimitBytes) + ")";
  unsigned long long declared = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return failed + "the patch is no zstd frame";
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN)
    return failed + "the patch does not say the size of what it makes";
  if (declared != static_cast<unsigned long long>(expected_size))
    return failed + "the patch makes " + std::to_string(declared) + " bytes, not the " +
           std::to_string(expected_size) + " expected";
  result<mapped_file> base = map_file(base_path);
  if (!base.ok()) return "cannot read " + base_path + ": " + base.error;
  if (exceeds_patch_limit(base.value))
    return failed + "it is larger than the " + std::to_string(kPatchLimitBytes) +
           " bytes a patch covers";
  decompression_ptr context(ZSTD_createDCtx());
  if (!context) return failed + "libzstd has no memory for it";
  ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  std::string error = describe_zstd(bounds.error);
  // No window larger than the patch can have needed: a frame that asks for
  // more is refused before libzstd takes the memory for it.
  long long reach = static_cast<long long>(base.value.size()) + expected_size;
  if (error.empty())
    error = describe_zstd(
        ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, get_window_log(bounds, reach)));
  if (error.empty())
    error = describe_zstd(ZSTD_DCtx_refPrefix(context.get(), base.value.data(), base.value.size()));
  if (!error.empty()) return failed + error;
  return decompress_into(context.get(), patch, declared, base_path, write);
}

std::string apply_patch_file(std::string base_path, std::string patch_path, long long expected_size,
                             patch_writer write) {
  result<mapped_file> patch = map_file(patch_path);
  if (!patch.ok()) return "cannot read " + patch_path + ": " + patch.error;
  return apply_patch(base_path, patch.value.bytes(), expected_size, std::move(write));
}
