#include "platform.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "sha256_known_answers.h"
#include "temp_dir.h"

namespace {

volatile std::sig_atomic_t caught = 0;

void note_caught() { caught = caught + 1; }

TEST(PlatformTest, FlushFolderSaysWhyItCannot) {
  std::string dir = make_temp_dir();
  write_file(dir + "/song.mp3", "x");
  struct row {
    std::string path;
    bool flushed;
  };
  const std::vector<row> rows = {
      {dir, true},
      {dir + "/missing", false},
      {dir + "/song.mp3", false},  // a file, not a folder
  };
  for (const row& r : rows) {
    std::string error = flush_folder(r.path);
    EXPECT_EQ(r.flushed, error.empty()) << r.path << ": " << error;
  }
  remove_tree(dir);
}

TEST(PlatformTest, UniqueFilesAreNewAndGetTheUsualMode) {
  std::string dir = make_temp_dir();
  mode_t mask = umask(0);
  umask(mask);
  result<unique_file> a = create_unique_file(dir, ".song.mp3.");
  result<unique_file> b = create_unique_file(dir, ".song.mp3.");
  ASSERT_TRUE(a.ok() && b.ok()) << a.error << b.error;
  ASSERT_TRUE(a.value.file && b.value.file);
  std::string first = a.value.path, second = b.value.path;
  EXPECT_NE(first, second);
  EXPECT_EQ(0u, first.rfind(dir + "/.song.mp3.", 0)) << first;
  // Made private at first, the file must not stay so.
  struct stat info;
  ASSERT_EQ(0, stat(first.c_str(), &info)) << first;
  EXPECT_EQ(0666 & ~mask, info.st_mode & 0777) << first;

  result<unique_file> missing = create_unique_file(dir + "/missing", "x");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ("No such file or directory", missing.error);
  EXPECT_FALSE(missing.value.file);
  EXPECT_EQ("", missing.value.path);
  remove_tree(dir);
}

TEST(PlatformTest, AWriteThatFailedBeforeTheFlushIsReported) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/song.mp3";
  result<file_ptr> opened = open_for_writing(path, false);
  ASSERT_TRUE(opened.ok()) << opened.error;
  file_ptr file = std::move(opened.value);
  ASSERT_EQ(5u, std::fwrite("notes", 1, 5, file.get()));
  // The descriptor under the stream becomes read-only, so writing back what
  // the stream holds fails; the stream then holds nothing more to write.
  int read_only = open(path.c_str(), O_RDONLY);
  ASSERT_LE(0, read_only) << std::strerror(errno);
  ASSERT_EQ(fileno(file.get()), dup2(read_only, fileno(file.get())));
  ASSERT_EQ(0, close(read_only));
  start_writeback(file.get());
  EXPECT_NE("", flush_to_disk(file.get()));
  remove_tree(dir);
}

// A disk that refuses a write is named in the player's words, whether the
// write itself finds out or the flush of what the stream held.
TEST(PlatformTest, AFullDiskIsNamedByTheWriteOrTheFlush) {
  result<file_ptr> full = open_for_writing("/dev/full", false);
  ASSERT_TRUE(full.ok()) << full.error;
  EXPECT_EQ("", append_bytes(full.value.get(), "x", 1));  // the stream holds it
  EXPECT_EQ("the disk is full", flush_stream(full.value.get()));
  const std::string more(64 * 1024, 'x');  // more than the stream holds
  EXPECT_EQ("the disk is full", append_bytes(full.value.get(), more.data(), more.size()));
}

// A group of files is flushed together, in small groups and large ones alike;
// a file whose writing failed is named, the others are not.
TEST(PlatformTest, FlushesGroupsOfFilesAndNamesTheOneThatFailed) {
  for (size_t count : {size_t{3}, size_t{20}}) {
    SCOPED_TRACE(std::to_string(count) + " files");
    std::string dir = make_temp_dir();
    std::vector<file_ptr> files;
    std::vector<FILE*> streams;
    for (size_t i = 0; i < count; ++i) {
      result<file_ptr> opened = open_for_writing(dir + "/f" + std::to_string(i), false);
      ASSERT_TRUE(opened.ok()) << opened.error;
      files.push_back(std::move(opened.value));
      ASSERT_EQ(5u, std::fwrite("notes", 1, 5, files.back().get()));
      streams.push_back(files.back().get());
    }
    // The second file's descriptor becomes read-only, so what its stream
    // holds cannot be written.
    std::string broken = dir + "/f1";
    int read_only = open(broken.c_str(), O_RDONLY);
    ASSERT_LE(0, read_only) << std::strerror(errno);
    ASSERT_EQ(fileno(streams[1]), dup2(read_only, fileno(streams[1])));
    ASSERT_EQ(0, close(read_only));
    std::vector<std::string> errors = flush_files_to_disk(streams);
    ASSERT_EQ(count, errors.size());
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(i == 1, !errors[i].empty()) << i << ": " << errors[i];
    files.clear();
    EXPECT_EQ("notes", read_file(dir + "/f" + std::to_string(count - 1)));
    remove_tree(dir);
  }
}

TEST(PlatformTest, ReleasedInterruptsGoBackToTheHandlingFoundBefore) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    struct sigaction ignore = {}, found = {}, after = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(0, sigaction(signal_number, &ignore, &found));
    caught = 0;
    catch_interrupts(note_caught);
    catch_interrupts(note_caught);  // caught twice, released once
    ASSERT_EQ(0, raise(signal_number));
    EXPECT_EQ(1, caught);
    release_interrupts();
    // Read while the test's own handling is put back, so a wrong one cannot
    // end the test program.
    ASSERT_EQ(0, sigaction(signal_number, &found, &after));
    EXPECT_TRUE(after.sa_handler == SIG_IGN);
  }
}

TEST(PlatformTest, ListsAFolderWithoutItsDots) {
  std::string dir = make_temp_dir();
  write_file(dir + "/a.mp3", "a");
  write_file(dir + "/sub/b.mp3", "b");
  std::vector<std::string> names = list_folder(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::vector<std::string>({"a.mp3", "sub"}), names);
  EXPECT_TRUE(list_folder(dir + "/missing").empty());
  remove_tree(dir);
}

// The Windows half answers the same table under wine, in program_test.cc.
TEST(PlatformTest, Sha256GivesTheKnownAnswers) {
  for (const sha256_known_answer& answer : get_sha256_known_answers())
    EXPECT_EQ("", check_sha256_known_answer(answer));
}

TEST(PlatformTest, Sha256ContextsAreIndependent) {
  result<sha256_context_ptr> first = start_sha256(), second = start_sha256();
  ASSERT_TRUE(first.ok() && second.ok()) << first.error << second.error;
  ASSERT_EQ("", add_to_sha256(first.value.get(), "ab", 2));
  ASSERT_EQ("", add_to_sha256(second.value.get(), "", 0));
  ASSERT_EQ("", add_to_sha256(first.value.get(), "c", 1));
  result<std::string> abc = finish_sha256(first.value.get());
  result<std::string> empty = finish_sha256(second.value.get());
  ASSERT_EQ("", abc.error);
  ASSERT_EQ("", empty.error);
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", encode_hex(abc.value));
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", encode_hex(empty.value));
}

}  // namespace
