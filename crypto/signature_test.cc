/*
 * Tests the signature functions against files made by the minisign command line, which must be
 * installed. SetUp makes two keys without password in a temporary directory and signs one message
 * with key a, prehashed and legacy. The cases check that only a's signature of that exact message
 * verifies, that each altered input fails with its own reason, and that key ids print as
 * minisign's files show them.
 */
#include "signature.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "temp_dir.h"

namespace {

// Signatures made by the minisign command line, with keys without password.
class SignatureTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    make_key("a");
    make_key("b");
    write_file(dir_ + "/index.txt", kMessage);
    // Without -x, minisign writes the signature beside the message as index.txt.minisig; -l makes
    // the legacy one.
    ASSERT_EQ(run("minisign -S -s " + dir_ + "/a.key -m " + dir_ + "/index.txt"), 0);
    ASSERT_EQ(run("minisign -S -l -s " + dir_ + "/a.key -x " + dir_ + "/legacy.minisig -m " + dir_ +
                  "/index.txt"),
              0);
  }
  void TearDown() override { remove_tree(dir_); }

  // Output is thrown away; only the exit status is used, and the callers assert it is zero.
  static int run(std::string command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

  void make_key(std::string name) {
    ASSERT_EQ(run("minisign -G -W -p " + dir_ + "/" + name + ".pub -s " + dir_ + "/" + name + ".key"), 0);
  }

  public_key read_key(std::string name) { return parse_public_key(read_file(dir_ + "/" + name + ".pub")); }

  const std::string kMessage = "version 1.02\n" + std::string(64, 'a') + " 3 1.02_songs.txt\n";
  std::string dir_;
};

// `signature` with the base64 character at `at` of line `line` swapped for
// another, so that it still decodes.
std::string change_character(std::string signature, int line, size_t at) {
  size_t start = 0;
  // Each pass moves past one newline, so `start` lands on the first character of line `line`,
  // counting from zero.
  for (int i = 0; i < line; ++i) start = signature.find('\n', start) + 1;
  char& c = signature[start + at];
  // Swapping between 'A' and 'B' always changes the character and stays within the base64
  // alphabet, so a base64 line still decodes to the same length and the failure comes from a
  // signature check, not the parser.
  c = c == 'A' ? 'B' : 'A';
  return signature;
}

TEST_F(SignatureTest, ReadsThePublicKeyFileAndItsKeyLine) {
  std::string file = read_file(dir_ + "/a.pub");
  public_key whole = parse_public_key(file);
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(whole.key_id.size(), 8u);
  EXPECT_EQ(whole.key.size(), 32u);
  std::string line = file.substr(file.find('\n') + 1);
  public_key alone = parse_public_key(line.substr(0, line.find('\n')));
  ASSERT_TRUE(alone.ok) << alone.error;
  EXPECT_EQ(alone.key_id, whole.key_id);
  EXPECT_EQ(alone.key, whole.key);
  EXPECT_NE(read_key("b").key_id, whole.key_id);
  // Each is refused: nothing, a comment with no key line, the key line shifted by one character,
  // and the secret key file.
  for (std::string bad : {std::string(""), std::string("untrusted comment: x\n"), line.substr(1),
                          read_file(dir_ + "/a.key")})
    EXPECT_FALSE(parse_public_key(bad).ok) << bad;
}

TEST_F(SignatureTest, AcceptsOnlyTheKeysSignatureOfTheMessage) {
  std::string prehashed = read_file(dir_ + "/index.txt.minisig");
  std::string legacy = read_file(dir_ + "/legacy.minisig");
  // The first two base64 characters hold the algorithm's first 12 bits; the
  // third depends on the key id.
  ASSERT_EQ(prehashed.substr(prehashed.find('\n') + 1, 2), "RU");  // "ED"
  ASSERT_EQ(legacy.substr(legacy.find('\n') + 1, 2), "RW");        // "Ed"
  public_key a = read_key("a");
  public_key b = read_key("b");
  // A key that claims a's id.
  public_key impostor = b;
  // Only the id is changed, so the key id check passes and the Ed25519 check must catch it.
  impostor.key_id = a.key_id;
  struct {
    const char* what;
    std::string message;
    std::string signature;
    public_key key;
    std::string error;
  } cases[] = {
      {"prehashed", kMessage, prehashed, a, ""},
      {"legacy", kMessage, legacy, a, ""},
      {"message changed", kMessage + "x", prehashed, a, "the signature does not match"},
      {"legacy message changed", "V" + kMessage.substr(1), legacy, a, "the signature does not match"},
      {"another key", kMessage, prehashed, b, "it is signed by another key"},
      {"another key under its id", kMessage, prehashed, impostor, "the signature does not match"},
      {"trusted comment changed", kMessage, change_character(prehashed, 2, 20), a,
       "the trusted comment's signature does not match"},
      {"signature line changed", kMessage, change_character(prehashed, 1, 60), a,
       "the signature does not match"},
      {"global signature changed", kMessage, change_character(prehashed, 3, 10), a,
       "the trusted comment's signature does not match"},
      {"not a minisign file", kMessage, kMessage, a, "the signature file is not in minisign's format"},
      {"empty", kMessage, "", a, "the signature file is not in minisign's format"},
      {"no key", kMessage, prehashed, parse_public_key("RWQ"), "the public key is not a minisign"},
  };
  // Expected errors are prefixes, so a case need not spell out the rest of a longer reason.
  for (const auto& c : cases) {
    std::string error = verify_signature(c.message, c.signature, c.key);
    if (c.error.empty())
      EXPECT_EQ(error, "") << c.what;
    else
      EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.what;
  }
}

// The publisher tells which key signed a tree from its latest signature,
// without the public key, and names the key the way minisign's files do.
TEST_F(SignatureTest, ReadsTheKeyIdASignatureNames) {
  for (std::string file : {"/index.txt.minisig", "/legacy.minisig"}) {
    signature_key named = read_signature_key(read_file(dir_ + file));
    ASSERT_TRUE(named.ok) << file << ": " << named.error;
    EXPECT_EQ(named.key_id, read_key("a").key_id) << file;
  }
  // The .pub file has no trusted comment line, so it fails the layout check.
  for (std::string bad : {std::string(""), kMessage, read_file(dir_ + "/a.pub")})
    EXPECT_FALSE(read_signature_key(bad).ok) << bad;

  std::string operator_pub = read_file(std::string(KORVANTH_TEST_KEYS) + "/operator.pub");
  std::string comment = operator_pub.substr(0, operator_pub.find('\n'));
  // The expected text is also checked against the comment minisign itself wrote into the
  // operator's key file, so the byte order and case of format_key_id are confirmed by minisign.
  std::string shown = format_key_id(parse_public_key(operator_pub).key_id);
  EXPECT_EQ(shown, "8CC8BAF325555E08");
  EXPECT_EQ(comment, "untrusted comment: minisign public key " + shown);
}

}  // namespace
