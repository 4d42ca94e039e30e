/*
 * Tests signing with the test keys from KORVANTH_TEST_KEYS: signatures made by sign_files verify
 * against the public key, failures give the expected messages and leave no signature, and
 * sign_texts returns signatures that verify while its scratch folders are gone afterwards.
 */
#include "signing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "signature.h"
#include "temp_dir.h"

namespace {

// Set at build time.
std::string keys_dir() { return KORVANTH_TEST_KEYS; }

TEST(PublishSigning, SignsEachFileBesideItWithTheKey) {
  std::string dir = make_temp_dir();
  write_file(dir + "/1.01_index.txt", "version 1.01\n");
  // A folder name with a space, passed to minisign as one argument.
  write_file(dir + "/sub dir/1.02_index.txt", "version 1.02\n");
  EXPECT_EQ(sign_files(keys_dir() + "/operator.key",
                       {dir + "/1.01_index.txt", dir + "/sub dir/1.02_index.txt"}),
            "");
  public_key key = parse_public_key(read_file(keys_dir() + "/operator.pub"));
  // Each signature is checked against the .minisig file beside its file.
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
  // An absent key is caught before minisign runs; a public key given as the secret key and a file
  // that does not exist are refused by minisign itself.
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
    // Only the start is compared, since minisign's exit status is not pinned.
    EXPECT_EQ(why.substr(0, e.expected.size()), e.expected) << why;
  }
  // None of the failed runs left a signature behind.
  EXPECT_FALSE(path_exists(dir + "/1.01_index.txt.minisig"));
  remove_tree(dir);
}

// Texts are signed under their names outside the tree, and the scratch
// folder goes whether the signing worked or not.
TEST(PublishSigning, SignsTextsInAScratchFolderThatGoesAfter) {
  // TMPDIR points at a fresh folder, so the scratch folders land where the test can see that they
  // are gone.
  std::string scratch_base = make_temp_dir();
  const char* saved = getenv("TMPDIR");
  std::string saved_value = saved ? saved : "";
  ASSERT_EQ(setenv("TMPDIR", scratch_base.c_str(), 1), 0);
  public_key key = parse_public_key(read_file(keys_dir() + "/operator.pub"));
  std::vector<text_to_sign> texts = {{"1.01_index.txt", "version 1.01\n"},
                                     {"1.01_snapshot.txt", "snapshot 1.01\n"}};
  text_signatures made = sign_texts(keys_dir() + "/operator.key", texts);
  text_signatures refused = sign_texts(keys_dir() + "/operator.pub", texts);
  text_signatures no_key = sign_texts(scratch_base + "/absent.key", texts);
  // Restored before any assertion, which could return and leave TMPDIR changed for later tests.
  if (saved)
    setenv("TMPDIR", saved_value.c_str(), 1);
  else
    unsetenv("TMPDIR");

  ASSERT_TRUE(made.ok) << made.error;
  ASSERT_EQ(made.signatures.size(), 2u);
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i].name);
    EXPECT_EQ(verify_signature(texts[i].text, made.signatures[i], key), "");
    // minisign's trusted comment names the file as it will lie in the tree.
    EXPECT_NE(made.signatures[i].find("file:" + texts[i].name), std::string::npos)
        << made.signatures[i];
  }
  EXPECT_EQ(made.leftover, "");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.rfind("signing with " + keys_dir() + "/operator.pub failed: ", 0), 0u)
      << refused.error;
  EXPECT_TRUE(refused.signatures.empty());
  // sign_files' own message comes through unchanged.
  EXPECT_EQ(no_key.error, scratch_base + "/absent.key: cannot be read");
  // Empty even after the two failed calls: every scratch folder was removed.
  EXPECT_TRUE(std::filesystem::is_empty(scratch_base));
  remove_tree(scratch_base);
}

}  // namespace
