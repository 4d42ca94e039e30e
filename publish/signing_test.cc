#include "signing.h"

#include <gtest/gtest.h>

#include "signature.h"
#include "temp_dir.h"

namespace {

std::string keys_dir() { return KORVANTH_TEST_KEYS; }

TEST(PublishSigning, SignsEachFileBesideItWithTheKey) {
  std::string dir = make_temp_dir();
  write_file(dir + "/1.01_index.txt", "version 1.01\n");
  write_file(dir + "/sub dir/1.02_index.txt", "version 1.02\n");
  EXPECT_EQ(sign_files(keys_dir() + "/operator.key",
                       {dir + "/1.01_index.txt", dir + "/sub dir/1.02_index.txt"}),
            "");
  public_key key = parse_public_key(read_file(keys_dir() + "/operator.pub"));
  for (std::string file : {"/1.01_index.txt", "/sub dir/1.02_index.txt"})
    EXPECT_EQ(verify_signature(read_file(dir + file), read_file(dir + file + ".minisig"), key), "")
        << file;
  remove_tree(dir);
}

TEST(PublishSigning, SaysWhyItCouldNotSign) {
  std::string dir = make_temp_dir();
  write_file(dir + "/1.01_index.txt", "version 1.01\n");
  struct example {
    std::string key;
    std::vector<std::string> files;
    std::string expected;
  };
  const example examples[] = {
      {dir + "/absent.key", {dir + "/1.01_index.txt"}, dir + "/absent.key: cannot be read"},
      // minisign's own refusal; it says why on the terminal.
      {keys_dir() + "/operator.pub",
       {dir + "/1.01_index.txt"},
       "signing with " + keys_dir() + "/operator.pub failed: minisign failed (exit status"},
      {keys_dir() + "/operator.key",
       {dir + "/absent.txt"},
       "signing with " + keys_dir() + "/operator.key failed: minisign failed (exit status"},
  };
  for (const example& e : examples) {
    std::string why = sign_files(e.key, e.files);
    EXPECT_EQ(why.substr(0, e.expected.size()), e.expected) << why;
  }
  EXPECT_FALSE(path_exists(dir + "/1.01_index.txt.minisig"));
  remove_tree(dir);
}

}  // namespace
