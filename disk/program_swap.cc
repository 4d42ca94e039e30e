#include "program_swap.h"

#include "platform.h"
#include "running_program.h"
#include "temp_names.h"

std::string swap_into_place(std::string source, std::string target, std::string aside, move_step move) {
  std::string error = move(target, aside);
  if (!error.empty()) return "cannot replace " + target + ", the running updater: " + error;
  error = move(source, target);
  if (error.empty()) return "";
  std::string undo = move(aside, target);
  if (!undo.empty())
    return "cannot replace " + target + ", the running updater: " + error +
           "; it stays as " + aside + " (" + undo + ")";
  return "cannot replace " + target + ", the running updater: " + error;
}

std::string replace_running_program(std::string source, std::string target) {
  if (!kRunningProgramIsLocked) {
    std::string error = copy_permissions(target, source);
    if (!error.empty()) return "cannot replace " + target + ": " + error;
    return replace_file(source, target);
  }
  // The name the program was started by, not the spelling of the manifest,
  // which may differ in case: the program keeps its name, and the next start
  // finds what this swap leaves beside it.
  if (!get_running_program_path().empty()) target = get_running_program_path();
  // A new, empty file reserves a name that no other file has; the running
  // program then moves over it.
  result<unique_file> placeholder =
      create_unique_file(get_parent_folder(target), get_old_program_prefix(target));
  if (!placeholder.ok())
    return "cannot replace " + target + ", the running updater: " + placeholder.error;
  std::string aside = placeholder.value.path;
  // The message says what failed; the system's reason for it adds nothing a
  // player can act on.
  if (!close_file(std::move(placeholder.value.file)).empty()) {
    (void)remove_file(aside);
    return "cannot replace " + target + ", the running updater: the placeholder could not be closed";
  }
  std::string error = swap_into_place(source, target, aside, move_file);
  // A failed swap leaves the placeholder, or nothing, at `aside`; only when
  // the running program could not be moved back does it stay there.
  if (!error.empty() && !is_running_program(aside)) (void)remove_file(aside);
  return error;
}

void remove_old_programs() {
  std::string program = get_running_program_path();
  if (program.empty()) return;
  std::string folder = get_parent_folder(program);
  for (const std::string& name : list_folder(folder)) {
    if (!is_old_program_name(name, get_base_name(program))) continue;
    // Still running somewhere: a later start removes it.
    (void)remove_file(folder + "/" + name);
  }
}
