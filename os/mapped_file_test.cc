/*
 * Tests map_file on POSIX against a shared table of cases, against a pipe and against a file that
 * is replaced while mapped. It also runs the Windows build's checker under wine on the same table.
 */
#include "mapped_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "mapped_file_cases.h"
#include "platform.h"
#include "program_harness.h"
#include "temp_dir.h"

namespace {

TEST(MappedFileTest, MapsEachFileWhole) {
  std::string dir = make_temp_dir();
  for (const mapped_file_case& file : get_mapped_file_cases())
    EXPECT_EQ("", check_mapped_file_case(dir, file));
  remove_tree(dir);
}

TEST(MappedFileTest, RefusesWhatIsNoRegularFile) {
  std::string dir = make_temp_dir();
  // A pipe must be refused, not waited on. map_file opens it without blocking and then rejects
  // anything that is not a regular file.
  EXPECT_EQ("", check_unmappable(dir));
  ASSERT_EQ(0, mkfifo((dir + "/pipe").c_str(), 0600));
  result<mapped_file> pipe = map_file(dir + "/pipe");
  EXPECT_FALSE(pipe.ok());
  EXPECT_EQ("it is not a regular file", pipe.error);
  remove_tree(dir);
}

// A base that a patch reads keeps its bytes while a new file takes its name.
TEST(MappedFileTest, AViewOutlivesItsFileBeingReplaced) {
  std::string dir = make_temp_dir();
  std::string old_bytes = make_patterned_bytes(10000);
  write_file(dir + "/base.bin", old_bytes);
  write_file(dir + "/new.bin", "new");
  result<mapped_file> mapped = map_file(dir + "/base.bin");
  ASSERT_TRUE(mapped.ok()) << mapped.error;
  // replace_file puts new.bin over base.bin's name while the view is still held. The view must go
  // on showing the old bytes.
  ASSERT_EQ("", replace_file(dir + "/new.bin", dir + "/base.bin"));
  EXPECT_EQ("new", read_file(dir + "/base.bin"));
  EXPECT_TRUE(mapped.value.bytes() == old_bytes);
  // Move-assignment swaps, so the empty view of `other` passes to mapped.value, whose size then
  // reads 0.
  mapped_file other;
  other = std::move(mapped.value);
  EXPECT_TRUE(other.bytes() == old_bytes);
  EXPECT_EQ(0u, mapped.value.size());
  remove_tree(dir);
}

// The Windows half maps the same table, its names read the way Windows
// opens every file.
TEST(WindowsMappedFileTest, MapsEachFileWholeUnderWine) {
  // The test is skipped when no Windows build folder is set, or when that build lacks the checker
  // program.
  if (std::string(KORVANTH_WINDOWS_BUILD_DIR).empty())
    GTEST_SKIP() << "no Windows build was given to the tests";
  std::string program = std::string(KORVANTH_WINDOWS_BUILD_DIR) + "/mapped-file-check.exe";
  if (!path_exists(program))
    GTEST_SKIP() << "the Windows build has no mapped-file-check.exe: it predates the mapped file";
  std::string command = wine_command(program);
  ASSERT_FALSE(command.empty()) << "cannot make the wine prefix; see " KORVANTH_WINE_PREFIX ".log";
  std::string dir = make_temp_dir();
  // Runs the checker in the temporary folder with no input, and catches both of its output streams
  // in out.txt so they can be shown on failure.
  std::string run = "cd " + quote(dir) + " && " + command + " >out.txt 2>&1 </dev/null";
  int status = std::system(run.c_str());
  std::string out = read_file(dir + "/out.txt");
  remove_tree(dir);
  // Passes only when the checker exits with 0 and prints its success line.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(std::string::npos, out.find("files map whole")) << out;
}

}  // namespace
