#include "replace_file.h"

#include "program_swap.h"
#include "running_program.h"
#include "stale_files.h"
#include "temp_names.h"

#include <set>
#include <vector>

const int kUsualFileMode = -1;

std::string describe_write_failure(std::string path, std::string reason, long long needed_bytes) {
  std::string text = "cannot write " + path + ": " + reason;
  if (needed_bytes >= 0) text += " (the file needs " + std::to_string(needed_bytes) + " bytes)";
  return text;
}

temp_file create_temp_beside(std::string target) {
  temp_file temp;
  temp.target = target;
  result<unique_file> made = create_unique_file(get_parent_folder(target), get_temp_prefix(target));
  if (!made.ok()) {
    temp.error = "cannot write in the folder of " + target + ": " + made.error;
    return temp;
  }
  temp.file = std::move(made.value.file);
  temp.temp_path = made.value.path;
  return temp;
}

namespace {

// Renames `source` over `target`; the running updater's own file goes in by
// the platform's way for it.
std::string put_in_place(const std::string& source, const std::string& target) {
  if (is_running_program(target)) return replace_running_program(source, target);
  return replace_file(source, target);
}

}  // namespace

std::vector<std::string> commit_temp_files(std::vector<temp_file> temps) {
  std::vector<std::string> errors(temps.size());
  std::vector<FILE*> files;
  for (const temp_file& temp : temps) files.push_back(temp.file.get());
  std::vector<std::string> flushed = flush_files_to_disk(files);
  for (size_t i = 0; i < temps.size(); ++i) {
    temp_file& temp = temps[i];
    std::string error = flushed[i];
    std::string closing = close_file(std::move(temp.file));
    if (error.empty()) error = closing;
    if (!error.empty()) errors[i] = "cannot write " + temp.target + ": " + error;
  }
  // Every file is on disk before any name changes, so each replaced file
  // holds its whole new content; one flush of each folder then makes the
  // renames last.
  std::set<std::string> folders;
  for (size_t i = 0; i < temps.size(); ++i) {
    if (errors[i].empty()) errors[i] = put_in_place(temps[i].temp_path, temps[i].target);
    if (errors[i].empty())
      folders.insert(get_parent_folder(temps[i].target));
    else
      (void)remove_file(temps[i].temp_path);  // one left behind, the next run removes
  }
  for (const std::string& folder : folders) {
    std::string error = flush_folder(folder);
    for (size_t i = 0; i < temps.size() && !error.empty(); ++i)
      if (errors[i].empty() && get_parent_folder(temps[i].target) == folder)
        errors[i] = "cannot write " + temps[i].target + ": " + error;
  }
  return errors;
}

std::string commit_temp_file(temp_file temp) {
  std::vector<temp_file> one;
  one.push_back(std::move(temp));
  return commit_temp_files(std::move(one))[0];
}

void discard_temp_file(temp_file temp) {
  temp.file.reset();
  (void)remove_file(temp.temp_path);  // one left behind, the next run removes
}

temp_file open_partial(std::string target, std::string sha256) {
  temp_file partial;
  partial.target = target;
  partial.temp_path = get_partial_path(target, sha256);
  result<file_ptr> file = open_for_writing(partial.temp_path, true);
  if (!file.ok()) partial.error = "cannot write in the folder of " + target + ": " + file.error;
  partial.file = std::move(file.value);
  return partial;
}

std::string restart_partial(temp_file* partial) {
  partial->file.reset();
  result<file_ptr> file = open_for_writing(partial->temp_path, false);
  partial->file = std::move(file.value);
  return file.error;
}

void keep_partial(temp_file partial) {
  if (!partial.file) return;
  // What is kept must be on disk before anyone relies on it after a crash;
  // a failure here only costs a later resume, which the hash checks anyway.
  (void)flush_to_disk(partial.file.get());
  partial.file.reset();
}

std::string replace_file_text(std::string target, std::string text, int mode) {
  stale_sweep sweep;
  // A stale temporary that cannot be removed costs space, not correctness.
  (void)sweep_stale_files(&sweep, target, nullptr);
  temp_file temp = create_temp_beside(target);
  if (!temp.file) return temp.error;
  std::string error = mode == kUsualFileMode ? "" : set_file_mode(temp.file.get(), mode);
  if (error.empty()) error = append_bytes(temp.file.get(), text.data(), text.size());
  if (!error.empty()) {
    discard_temp_file(std::move(temp));
    return "cannot write " + target + ": " + error;
  }
  return commit_temp_file(std::move(temp));
}
