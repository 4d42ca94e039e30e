#include "replace_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "text.h"

namespace {

TEST(WriteFailureTest, SaysWhatFilledUpAndHowMuchWasNeeded) {
  EXPECT_EQ("cannot write Songs/a.mp3: the disk is full (the file needs 1048576 bytes)",
            describe_write_failure("Songs/a.mp3", describe_file_error(ENOSPC), 1048576));
  EXPECT_EQ("cannot write Songs/a.mp3: the disk is full",
            describe_write_failure("Songs/a.mp3", describe_file_error(ENOSPC), -1));
  EXPECT_EQ("cannot write x: the file is larger than the system allows here (the file needs 0 bytes)",
            describe_write_failure("x", describe_file_error(EFBIG), 0));
}

// A temporary beside `target` holding `content`, not yet flushed.
temp_file make_temp_holding(std::string target, std::string content) {
  temp_file temp = create_temp_beside(target);
  EXPECT_TRUE(temp.file) << temp.error;
  if (temp.file) {
    EXPECT_EQ("", append_bytes(temp.file.get(), content.data(), content.size()));
  }
  return temp;
}

// The rest of what `file` holds from where it is, as a reader sees it.
std::string read_rest(FILE* file) {
  std::string text;
  char piece[256];
  size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, file)) > 0) text.append(piece, got);
  return text;
}

// Each target gets its whole new content by a rename: a reader that opened
// the old file before reads it whole to its end, and no temporary is left.
// Below eight files each is flushed on its own, from eight on together.
TEST(CommitTempFilesTest, ReplacesEachTargetInOneStep) {
  for (size_t count : {size_t{1}, size_t{10}}) {
    SCOPED_TRACE(std::to_string(count) + " files");
    std::string dir = make_temp_dir();
    std::vector<std::string> targets;
    std::string expected_tree;
    for (size_t i = 0; i < count; ++i) {
      targets.push_back(dir + "/Songs/f" + std::to_string(i) + ".mp3");
      write_file(targets.back(), "old " + std::to_string(i));
    }
    result<file_ptr> reader = open_for_reading(targets[0]);
    ASSERT_TRUE(reader.ok()) << reader.error;
    std::vector<temp_file> temps;
    for (size_t i = 0; i < count; ++i)
      temps.push_back(make_temp_holding(targets[i], "new content " + std::to_string(i)));

    std::vector<std::string> errors = commit_temp_files(std::move(temps));
    ASSERT_EQ(count, errors.size());
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ("", errors[i]) << i;
      EXPECT_EQ("new content " + std::to_string(i), read_file(targets[i]));
      expected_tree += "Songs/f" + std::to_string(i) + ".mp3\n";
    }
    EXPECT_EQ("old 0", read_rest(reader.value.get()));
    EXPECT_EQ(expected_tree, list_files(dir));
    remove_tree(dir);
  }
}

// A commit that fails leaves its target as it was and removes its temporary;
// the other file of the group is put in place all the same.
TEST(CommitTempFilesTest, AFailureLeavesTheTargetAndNoTemporary) {
  using scene_step = std::function<void(const std::string& dir, temp_file* temp)>;
  struct row {
    std::string name;
    std::string target;       // below the scratch folder
    scene_step set_up;        // before the temporary is made
    scene_step break_it;      // once it holds the new content
    std::string error_start;  // the error, up to the target's path
    std::string tree_after;   // every file below the scratch folder, "old" files unchanged
  };
  const std::vector<row> rows = {
      {"a temporary whose writes cannot be flushed", "Songs/a.mp3",
       [](const std::string& dir, temp_file*) { write_file(dir + "/Songs/a.mp3", "old"); },
       [](const std::string&, temp_file* temp) {
         // Read-only under the stream, what the stream holds cannot be written.
         int read_only = open(temp->temp_path.c_str(), O_RDONLY);
         ASSERT_LE(0, read_only) << std::strerror(errno);
         ASSERT_EQ(fileno(temp->file.get()), dup2(read_only, fileno(temp->file.get())));
         ASSERT_EQ(0, close(read_only));
       },
       "cannot write ", "Data/readme.txt\nSongs/a.mp3\n"},
      {"a target that is a folder holding files", "Songs/Pack",
       [](const std::string& dir, temp_file*) { write_file(dir + "/Songs/Pack/Song/a.mp3", "old"); },
       [](const std::string&, temp_file*) {}, "cannot replace ",
       "Data/readme.txt\nSongs/Pack/Song/a.mp3\n"},
      {"a target folder that is gone", "Gone/a.mp3",
       [](const std::string& dir, temp_file*) { write_file(dir + "/Gone/other", "old"); },
       [](const std::string& dir, temp_file*) { remove_tree(dir + "/Gone"); }, "cannot replace ",
       "Data/readme.txt\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string dir = make_temp_dir();
    std::string sibling = dir + "/Data/readme.txt", target = dir + "/" + r.target;
    write_file(sibling, "old readme");
    r.set_up(dir, nullptr);
    std::vector<temp_file> temps;
    temps.push_back(make_temp_holding(sibling, "new readme"));
    temps.push_back(make_temp_holding(target, "new song"));
    r.break_it(dir, &temps.back());

    std::vector<std::string> errors = commit_temp_files(std::move(temps));
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ("", errors[0]);
    EXPECT_EQ(0u, errors[1].rfind(r.error_start + target + ": ", 0)) << errors[1];
    EXPECT_EQ("new readme", read_file(sibling));
    EXPECT_EQ(r.tree_after, list_files(dir));
    for (const std::string& name : split_lines(r.tree_after)) {
      if (name != "Data/readme.txt") {
        EXPECT_EQ("old", read_file(dir + "/" + name)) << name;
      }
    }
    remove_tree(dir);
  }
}

TEST(ReplaceFileTextTest, ReplacesTheTargetWithTheTextAndTheModeAsked) {
  std::string dir = make_temp_dir();
  std::string target = dir + "/Data/data_version.bin";
  write_file(target, "1.00");
  result<file_ptr> reader = open_for_reading(target);
  ASSERT_TRUE(reader.ok()) << reader.error;
  mode_t mask = umask(0);
  umask(mask);
  struct row {
    int mode;
    mode_t bits;  // the file's permission bits after it
  };
  for (const row& r : {row{kUsualFileMode, static_cast<mode_t>(0666 & ~mask)}, row{0751, 0751}}) {
    SCOPED_TRACE(r.mode);
    std::string text = "1.0" + std::to_string(r.bits % 10);
    EXPECT_EQ("", replace_file_text(target, text, r.mode));
    EXPECT_EQ(text, read_file(target));
    struct stat info;
    ASSERT_EQ(0, stat(target.c_str(), &info));
    EXPECT_EQ(r.bits, info.st_mode & 0777);
    EXPECT_EQ("Data/data_version.bin\n", list_files(dir));
  }
  EXPECT_EQ("1.00", read_rest(reader.value.get()));
  remove_tree(dir);
}

TEST(ReplaceFileTextTest, AFailureSaysWhyAndLeavesEverythingAsItWas) {
  std::string dir = make_temp_dir();
  write_file(dir + "/Data/Pack/a.txt", "old");
  EXPECT_EQ("cannot write in the folder of " + dir + "/Missing/x.txt: No such file or directory",
            replace_file_text(dir + "/Missing/x.txt", "new", kUsualFileMode));
  std::string error = replace_file_text(dir + "/Data/Pack", "new", kUsualFileMode);
  EXPECT_EQ(0u, error.rfind("cannot replace " + dir + "/Data/Pack: ", 0)) << error;
  EXPECT_EQ("Data/Pack/a.txt\n", list_files(dir));
  EXPECT_EQ("old", read_file(dir + "/Data/Pack/a.txt"));
  remove_tree(dir);
}

}  // namespace
