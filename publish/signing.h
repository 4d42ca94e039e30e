// Signing with the operator's secret key, by running the minisign program: it
// asks for the key's password on the terminal itself, so the key and its
// password never pass through this tool. Files are signed where they lie;
// texts not yet in the served tree are signed in a scratch folder.
#pragma once

#include <string>
#include <vector>

// Signs each of `files` with minisign and the secret key file `secret_key`,
// in one run so the password is asked for once; each signature goes beside
// its file as FILE.minisig. Returns why not, empty when every file is signed.
[[nodiscard]] std::string sign_files(std::string secret_key, std::vector<std::string> files);

// A text to sign as the file `name`, the name it has in its version folder.
struct text_to_sign {
  std::string name;
  std::string text;
};

// What sign_texts made. Besides its own end, a scratch folder it could not
// remove is told, whether the signing succeeded or not.
struct text_signatures {
  bool ok = false;
  std::vector<std::string> signatures;  // one for each text, in their order, when ok
  std::string error;                    // why they were not made, when not ok
  std::string leftover;                 // "PATH: cannot be removed: why", or ""
};

// Signs each of `texts` as minisign would sign it as a file of its name, in
// one run, in a scratch folder outside the served tree.
text_signatures sign_texts(std::string secret_key, std::vector<text_to_sign> texts);
