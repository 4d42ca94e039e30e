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

bool is_running_program(std::string path) {
  return is_same_file(get_file_identity(path), noted.identity);
}

bool was_running_program_replaced() {
  if (!noted.identity.known) return false;
  return !is_same_file(get_file_identity(noted.path), noted.identity);
}
