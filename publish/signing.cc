/*
 * Signs files with the operator's key in a single minisign run and then makes sure each signature
 * file exists. Texts are first written into a scratch folder under their names, signed the same
 * way, and their signatures read back; the folder is removed afterwards. Each step stops at the
 * first problem and returns it as text.
 */
#include "signing.h"

#include <fstream>

#include "layout.h"
#include "local_path.h"
#include "run_program.h"
#include "system_calls.h"

namespace {

// The program that signs.
const char kSigner[] = "minisign";

// The start of the scratch folders' names, in the system's temporary folder.
const char kScratchName[] = "korvanth-publish";

}  // namespace

std::string sign_files(std::string secret_key, std::vector<std::string> files) {
  // An empty list needs no key: nothing is checked and minisign is not run.
  if (files.empty()) return "";
  // Said here, before minisign asks for a password it cannot use.
  if (!std::ifstream(secret_key, std::ios::binary)) return secret_key + ": cannot be read";
  // Every file follows -m, so one run signs them all; keep_from_options stops a path that starts
  // with "-" from being read as an option.
  std::vector<std::string> args = {kSigner, "-S", "-s", keep_from_options(secret_key), "-m"};
  for (const std::string& file : files) args.push_back(keep_from_options(file));
  program_end end = run_program(args);
  // Not started at all, most likely because the program is not found.
  if (!end.started) return end.error + "; is minisign installed and on the PATH?";
  if (!end.ok) return "signing with " + secret_key + " failed: " + end.error;
  for (const std::string& file : files)
    // minisign puts a file's signature where the updater looks for it.
    if (!std::ifstream(get_signature_beside(file), std::ios::binary))
      return "minisign left no signature at " + get_signature_beside(file);
  return "";
}

text_signatures sign_texts(std::string secret_key, std::vector<text_to_sign> texts) {
  text_signatures made;
  result<scratch_folder> scratch = make_scratch_folder(kScratchName, "for signing");
  if (!scratch.ok()) {
    made.error = scratch.error;
    return made;
  }
  std::vector<std::string> files;
  for (const text_to_sign& text : texts) {
    // The file is named as the text will be in its version folder, because minisign's trusted
    // comment records that name.
    files.push_back(join_path(scratch.value.path, text.name));
    std::ofstream out(files.back(), std::ios::binary);
    out << text.text;
    out.close();
    // A failed write is remembered, and signing is then skipped.
    if (!out) made.error = files.back() + ": cannot be written";
  }
  if (made.error.empty()) made.error = sign_files(secret_key, files);
  for (size_t i = 0; made.error.empty() && i < files.size(); ++i) {
    std::string signature = get_signature_beside(files[i]);
    result<std::string> read = read_whole_file(signature);
    if (read.ok())
      made.signatures.push_back(read.value);
    else
      made.error = signature + ": " + read.error;
  }
  // Removed whatever happened; a failure to remove it goes to leftover, not error.
  made.leftover = scratch.value.remove();
  made.ok = made.error.empty();
  // On failure no partial list of signatures is returned.
  if (!made.ok) made.signatures.clear();
  return made;
}
