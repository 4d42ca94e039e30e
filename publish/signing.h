// Signing indexes with the operator's secret key, by running the minisign
// program: it asks for the key's password on the terminal itself, so the key
// and its password never pass through this tool.
#pragma once

#include <string>
#include <vector>

// Signs each of `files` with minisign and the secret key file `secret_key`,
// in one run so the password is asked for once; each signature goes beside
// its file as FILE.minisig. Returns why not, empty when every file is signed.
[[nodiscard]] std::string sign_files(std::string secret_key, std::vector<std::string> files);
