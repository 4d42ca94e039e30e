// A file fetched as a patch against the copy the target holds: the patch in
// place of the file where it applies, and the whole file, checked as ever,
// whenever anything on that road fails.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "content_hash.h"
#include "fault_server.h"
#include "file_patch.h"
#include "platform.h"
#include "temp_dir.h"
#include "transfer_pool.h"

namespace {

std::string sha256_of(std::string bytes) { return compute_sha256(bytes).value; }

content_check check_of(std::string bytes) {
  return {true, sha256_of(bytes), static_cast<long long>(bytes.size())};
}

// A file of 300 KiB whose new copy changes a block and inserts another, and
// the patch from the old copy to the new.
struct PatchFetchTest : testing::Test {
  void SetUp() override {
    dir = make_temp_dir();
    old_copy = random_bytes(300 * 1024, 1);
    new_copy = old_copy;
    new_copy.replace(1000, 4096, random_bytes(4096, 2));
    new_copy.insert(150 * 1024, random_bytes(8192, 3));
    patch = make_patch_bytes(old_copy, new_copy);
    target = dir + "/install/Program/Korvanth.exe";
  }
  void TearDown() override {
    stop_fault_server(server);
    remove_tree(dir);
  }

  std::string make_patch_bytes(std::string base, std::string made) {
    write_file(dir + "/work/base", base);
    write_file(dir + "/work/new", made);
    EXPECT_EQ("", make_patch(dir + "/work/base", dir + "/work/new", dir + "/work/patch", 3));
    std::string bytes = read_file(dir + "/work/patch");
    remove_tree(dir + "/work");
    return bytes;
  }

  // Fetches the new copy into the target, which holds `held` (no file when
  // empty), offered `offered` as the patch the server lists for the base
  // `base`, against a server answering in turn with `responses`. Returns the
  // fetch's outcome and the paths asked for.
  transfer_outcome fetch(std::string held, std::string offered, std::string base,
                         std::vector<fault_response> responses, std::vector<std::string>* asked) {
    remove_tree(dir + "/install");
    if (!held.empty()) write_file(target, held);
    else write_file(dir + "/install/Program/keep", "");
    stop_fault_server(server);
    server = start_fault_server(responses);
    transfer_settings settings;
    settings.connect_timeout_seconds = 2;
    settings.stall_seconds = 2;
    settings.attempts = 2;
    settings.retry_pause_ms = 10;
    fetch_request request;
    request.url = fault_address(server) + "/1.02/Korvanth.exe";
    request.path = target;
    request.expected = check_of(new_copy);
    request.patches.push_back({fault_address(server) + "/1.02/patches/Korvanth.exe.zst",
                               sha256_of(base), check_of(offered)});
    transfer_outcome outcome = transfer_outcome::failed;
    fetch_events events;
    events.on_done = [&](size_t, fetch_result result) { outcome = result.outcome; };
    run_fetches(make_transfer_pool(settings), {request}, events);
    asked->clear();
    for (const std::string& line : list_request_lines(server))
      asked->push_back(line.substr(4, line.find(' ', 4) - 4));
    return outcome;
  }

  std::string dir, old_copy, new_copy, patch, target;
  fault_server server;
};

const char kPatchPath[] = "/1.02/patches/Korvanth.exe.zst";
const char kFilePath[] = "/1.02/Korvanth.exe";

TEST_F(PatchFetchTest, APatchForTheHeldCopyIsFetchedInPlaceOfTheFile) {
  // A small patch arrives in memory; one of more bytes than a body kept in
  // memory, in a file.
  const std::string first_copy = new_copy;
  for (size_t inserted : {size_t{0}, size_t{400 * 1024}}) {
    SCOPED_TRACE(std::to_string(inserted) + " new bytes");
    new_copy = first_copy + random_bytes(inserted, 4);
    std::string bytes = make_patch_bytes(old_copy, new_copy);
    EXPECT_EQ(inserted > 0, bytes.size() > 256u * 1024);
    std::vector<std::string> asked;
    EXPECT_EQ(transfer_outcome::arrived,
              fetch(old_copy, bytes, old_copy, {make_response(200, bytes)}, &asked));
    EXPECT_EQ(std::vector<std::string>{kPatchPath}, asked);
    EXPECT_TRUE(read_file(target) == new_copy);
    EXPECT_EQ("Korvanth.exe\n", list_files(dir + "/install/Program")) << "no temporary is left";
  }
}

TEST_F(PatchFetchTest, WhateverGoesWrongWithThePatchTheWholeFileArrives) {
  std::string flipped = patch;
  flipped[flipped.size() / 2] ^= 1;
  std::string other_base = old_copy;
  other_base[5] ^= 1;
  // Applies to the held copy, but makes a file of the right size that the
  // index does not list.
  std::string other_copy = new_copy;
  other_copy[new_copy.size() / 2] ^= 1;
  std::string makes_other = make_patch_bytes(old_copy, other_copy);
  const fault_response whole = make_response(200, new_copy);
  struct row {
    const char* what;
    std::string held;
    std::string offered;  // what the index says of the patch
    std::vector<fault_response> responses;
    std::vector<std::string> asked;
  };
  const std::vector<row> rows = {
      {"a patch that does not match its index line", old_copy, patch,
       {make_response(200, flipped), whole}, {kPatchPath, kFilePath}},
      {"a patch the server lacks", old_copy, patch, {make_response(404, "gone"), whole},
       {kPatchPath, kFilePath}},
      {"a busy server", old_copy, patch, {make_response(503, "busy"), whole}, {kPatchPath, kFilePath}},
      {"a patch that is cut short", old_copy, patch,
       {cut_short(make_response(200, patch), 100), whole}, {kPatchPath, kFilePath}},
      {"a patch that makes other content", old_copy, makes_other,
       {make_response(200, makes_other), whole}, {kPatchPath, kFilePath}},
      {"a held copy changed by one byte", other_base, patch, {whole}, {kFilePath}},
      {"a held copy of another size", old_copy + "x", patch, {whole}, {kFilePath}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> asked;
    EXPECT_EQ(transfer_outcome::arrived, fetch(r.held, r.offered, old_copy, r.responses, &asked));
    EXPECT_EQ(r.asked, asked);
    EXPECT_TRUE(read_file(target) == new_copy);
    EXPECT_EQ("Korvanth.exe\n", list_files(dir + "/install/Program")) << "no temporary is left";
  }
}

TEST_F(PatchFetchTest, NoPatchIsFetchedWhereNoneApplies) {
  std::vector<std::string> asked;
  EXPECT_EQ(transfer_outcome::arrived,
            fetch("", patch, old_copy, {make_response(200, new_copy)}, &asked));
  EXPECT_EQ(std::vector<std::string>{kFilePath}, asked) << "nothing held";
  EXPECT_TRUE(read_file(target) == new_copy);

  EXPECT_EQ(transfer_outcome::arrived,
            fetch(new_copy, patch, old_copy, {make_response(200, new_copy)}, &asked));
  EXPECT_EQ(std::vector<std::string>{}, asked) << "the file in place";
}

TEST_F(PatchFetchTest, TheWholeFileFailingAfterThePatchFailsTheFetch) {
  std::vector<std::string> asked;
  EXPECT_EQ(transfer_outcome::failed,
            fetch(old_copy, patch, old_copy, {make_response(404, "gone"), make_response(503, "busy")},
                  &asked));
  EXPECT_EQ((std::vector<std::string>{kPatchPath, kFilePath, kFilePath}), asked);
  EXPECT_TRUE(read_file(target) == old_copy) << "the held copy stays as it was";
}

}  // namespace
