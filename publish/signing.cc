#include "signing.h"

#include <fstream>

#include "layout.h"
#include "run_program.h"

namespace {

const char kSigner[] = "minisign";

}  // namespace

std::string sign_files(std::string secret_key, std::vector<std::string> files) {
  if (files.empty()) return "";
  // Said here, before minisign asks for a password it cannot use.
  if (!std::ifstream(secret_key, std::ios::binary)) return secret_key + ": cannot be read";
  std::vector<std::string> args = {kSigner, "-S", "-s", keep_from_options(secret_key), "-m"};
  for (const std::string& file : files) args.push_back(keep_from_options(file));
  program_end end = run_program(args);
  if (!end.started) return end.error + "; is minisign installed and on the PATH?";
  if (!end.ok) return "signing with " + secret_key + " failed: " + end.error;
  for (const std::string& file : files)
    // minisign puts a file's signature where the updater looks for it.
    if (!std::ifstream(get_signature_beside(file), std::ios::binary))
      return "minisign left no signature at " + get_signature_beside(file);
  return "";
}
