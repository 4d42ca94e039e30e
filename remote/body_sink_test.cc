#include "body_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

size_t take(body_sink* sink, const std::string& piece, long status = 200, long long length = -1) {
  return take_body(sink, piece.data(), piece.size(), status, length);
}

TEST(BodySinkTest, ATextStopsAtItsLimit) {
  body_sink sink = make_text_sink(10);
  EXPECT_EQ(6u, take(&sink, "abcdef"));
  EXPECT_EQ(0u, take(&sink, "ghijk"));  // 11 bytes in all: the transfer ends
  EXPECT_TRUE(sink.over_limit);
  EXPECT_EQ("abcdef", sink.text);
}

// Where a file's body waits depends on what the answer announced: a small
// body stays in memory, anything else goes to a temporary at once, and one
// that outgrows what was announced moves there.
TEST(BodySinkTest, AFileBodyStaysInMemoryOnlyWhileSmallAndAnnounced) {
  const std::string small(1000, 's');
  const long long large = kInMemoryBodyBytes + 1;
  struct row {
    const char* what;
    long long announced;
    std::vector<size_t> pieces;  // sizes
    bool in_temporary;
  };
  const std::vector<row> rows = {
      {"small and announced", 3000, {1000, 1000, 1000}, false},
      {"length unknown", -1, {1000}, true},
      {"announced large", large, {1000}, true},
      {"more than announced", 1000, {1000, static_cast<size_t>(kInMemoryBodyBytes)}, true},
  };
  std::string dir = make_temp_dir();
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    body_sink sink = make_file_sink(dir + "/file", content_check());
    std::string body;
    for (size_t size : r.pieces) {
      std::string piece(size, static_cast<char>('a' + body.size() % 26));
      EXPECT_EQ(size, take(&sink, piece, 200, r.announced));
      body += piece;
    }
    EXPECT_EQ(r.in_temporary, sink.temp.file != nullptr);
    EXPECT_EQ(r.in_temporary ? "" : body, sink.text);
    EXPECT_EQ(static_cast<long long>(body.size()), sink.body_bytes);
    if (r.in_temporary) {
      EXPECT_EQ(0, fflush(sink.temp.file.get()));
      EXPECT_EQ(body, read_file(sink.temp.temp_path));
    }
    release_sink_file(&sink);
    EXPECT_EQ("", list_files(dir));  // a temporary that did not arrive is removed
  }
  remove_tree(dir);
}

// A disk that refuses the body is named, with the size the answer announced
// where it announced one.
TEST(BodySinkTest, ADiskThatRefusesTheBodyIsNamedWithTheSizeNeeded) {
  if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::string dir = make_temp_dir();
  for (long long announced : {1000000LL, -1LL}) {
    SCOPED_TRACE(announced);
    body_sink sink = make_file_sink(dir + "/Big.png", content_check());
    const std::string piece(64 * 1024, 'b');
    ASSERT_EQ(piece.size(), take(&sink, piece, 200, announced));
    ASSERT_TRUE(sink.temp.file != nullptr);
    EXPECT_EQ("", sink.write_error);
    std::string temp_path = sink.temp.temp_path;
    sink.temp.file.reset(std::fopen("/dev/full", "wb"));  // a disk with no room left
    ASSERT_TRUE(sink.temp.file != nullptr);
    EXPECT_EQ(0u, take(&sink, piece, 200, announced));
    std::string expected = "cannot write " + dir + "/Big.png: the disk is full";
    if (announced >= 0) expected += " (the file needs 1000000 bytes)";
    EXPECT_EQ(expected, sink.write_error);
    sink.temp.file.reset();
    std::remove(temp_path.c_str());
  }
  remove_tree(dir);
}

TEST(BodySinkTest, KeepsTheBeginningForTheErrorPageCheck) {
  body_sink sink = make_file_sink("unused", content_check());
  EXPECT_EQ(10u, take(&sink, "<!DOCTYPE ", 200, 40));
  EXPECT_EQ(30u, take(&sink, "HTML PUBLIC and the rest of it", 200, 40));
  EXPECT_EQ("<!DOCTYPE HTML PUBLIC", sink.head);
}

TEST(BodySinkTest, ReadsWhereTheContentRangeStarts) {
  struct row {
    std::vector<std::string> lines;
    long long start;
  };
  const std::vector<row> rows = {
      {{"HTTP/1.1 206 Partial Content\r\n", "Content-Range: bytes 500-999/1000\r\n"}, 500},
      {{"content-range:   BYTES 0-9/10\r\n"}, 0},
      {{"Content-Range: bytes */1000\r\n"}, -1},
      {{"Content-Range: items 5-9/10\r\n"}, -1},
      {{"Content-Range: bytes 12\r\n"}, -1},
      // A later answer's status line forgets what the one before said.
      {{"Content-Range: bytes 5-9/10\r\n", "HTTP/2 200\r\n"}, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.lines.back());
    body_sink sink = make_file_sink("unused", content_check());
    for (const std::string& line : r.lines) take_header(&sink, line);
    EXPECT_EQ(r.start, sink.range_start);
  }
}

// A large file the index describes resumes from its partial download: what
// the answer is decides whether its body joins the partial, replaces it, or
// is no part of the file. A body large enough is hashed on a thread of its
// own, and the digest must not tell the difference.
TEST(BodySinkTest, APartialDownloadTakesOnlyWhatJoinsUp) {
  for (long long size : {20ll, kHashBesideBytes + 20}) {
    std::string whole;
    for (int i = 0; static_cast<long long>(whole.size()) < size; ++i) whole += static_cast<char>(i % 253);
    const std::string half = std::to_string(size / 2), last = std::to_string(size - 1);
    const std::string all = std::to_string(size);
    content_check expected{true, compute_sha256(whole).value, size};
    struct row {
      std::string what;
      long status;
      std::string range;  // the Content-Range header, "" for none
      std::string body;
      size_t taken;
      std::string partial_after;
      bool mismatch;
    };
    const std::vector<row> rows = {
        {"the rest", 206, "bytes " + half + "-" + last + "/" + all, whole.substr(size / 2),
         whole.size() - size / 2, whole, false},
        {"the whole body again", 200, "", whole, whole.size(), whole, false},
        {"another part", 206, "bytes 0-" + std::to_string(size / 2 - 1) + "/" + all,
         whole.substr(0, size / 2), 0, "", true},
        {"an error answer", 503, "", "busy", 4, whole.substr(0, size / 2), false},
    };
    std::string dir = make_temp_dir();
    for (const row& r : rows) {
      SCOPED_TRACE(r.what + " of " + all + " bytes");
      std::string target = dir + "/Big.mp3";
      write_file(get_partial_path(target, expected.sha256), whole.substr(0, size / 2));
      body_sink sink = make_file_sink(target, expected);
      ASSERT_EQ("", open_resumable(&sink, expected));
      EXPECT_EQ(size / 2, sink.resume_from);
      if (!r.range.empty()) take_header(&sink, "Content-Range: " + r.range + "\r\n");
      EXPECT_EQ(r.taken, take(&sink, r.body, r.status, static_cast<long long>(r.body.size())));
      EXPECT_EQ(r.mismatch, sink.range_mismatch);
      if (r.partial_after == whole) {
        result<std::string> sha256 = finish_hash(sink.hasher);
        EXPECT_EQ("", sha256.error);
        EXPECT_EQ(expected.sha256, sha256.value);
      }
      release_sink_file(&sink);  // kept for the next try
      EXPECT_TRUE(r.partial_after == read_file(get_partial_path(target, expected.sha256)));
      ASSERT_EQ("", remove_file(get_partial_path(target, expected.sha256)));
    }
    remove_tree(dir);
  }
}

}  // namespace
