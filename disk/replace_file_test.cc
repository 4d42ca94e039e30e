#include "replace_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

TEST(WriteFailureTest, SaysWhatFilledUpAndHowMuchWasNeeded) {
  EXPECT_EQ("cannot write Songs/a.mp3: the disk is full (the file needs 1048576 bytes)",
            describe_write_failure("Songs/a.mp3", describe_file_error(ENOSPC), 1048576));
  EXPECT_EQ("cannot write Songs/a.mp3: the disk is full",
            describe_write_failure("Songs/a.mp3", describe_file_error(ENOSPC), -1));
  EXPECT_EQ("cannot write x: the file is larger than the system allows here (the file needs 0 bytes)",
            describe_write_failure("x", describe_file_error(EFBIG), 0));
}

}  // namespace
