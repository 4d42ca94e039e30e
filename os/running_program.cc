/*
 * Notes the running program's path and identity once, in note_running_program, and answers every
 * later question from that note, so those calls must follow it; before it, the path is empty and
 * the identity unknown.
 */
#include "running_program.h"

namespace {

// The running program as note_running_program found it.
struct running_program {
  std::string path;
  file_identity identity;
};

running_program noted;

}  // namespace

void note_running_program() {
  noted.path = read_running_program_path();
  noted.identity = noted.path.empty() ? file_identity() : get_file_identity(noted.path);
}

std::string get_running_program_path() { return noted.path; }

std::string enter_program_folder() {
  size_t slash = noted.path.rfind('/');
  if (slash == std::string::npos) return "";
  // Example: /updater has its slash at 0 and gives "/" rather than an empty folder;
  // C:/Game/updater.exe gives "C:/Game".
  std::string folder = slash == 0 ? "/" : noted.path.substr(0, slash);
  // "C:" alone names the drive's current folder, not its root.
  if (folder.size() == 2 && folder[1] == ':') folder += "/";
  std::string error = set_working_folder(folder);
  return error.empty() ? "" : "cannot work from the updater's own folder " + folder + ": " + error;
}

bool is_running_program(std::string path) {
  return is_same_file(get_file_identity(path), noted.identity);
}

bool was_running_program_replaced() {
  if (!noted.identity.known) return false;
  return !is_same_file(get_file_identity(noted.path), noted.identity);
}
