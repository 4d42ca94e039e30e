#include "replace_file.h"

#include "program_swap.h"
#include "running_program.h"
#include "stale_files.h"
#include "temp_names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

const int kUsualFileMode = -1;

int append_bytes(FILE* file, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    // In pieces the size a transfer hands over: Windows' C library gives the
    // right reason (a full disk) only for a write that wrote nothing, and a
    // short write that gives none is tried again for the rest.
    size_t piece = std::min<size_t>(size - done, 16 * 1024);
    errno = 0;
    size_t written = fwrite(data + done, 1, piece, file);
    done += written;
    if (written == piece) continue;
    if (errno != 0) return errno;
    if (written == 0) return EIO;
  }
  return 0;
}

std::string describe_write_failure(std::string path, int error_number, long long needed_bytes) {
  std::string text = "cannot write " + path + ": " + describe_file_error(error_number);
  if (needed_bytes >= 0) text += " (the file needs " + std::to_string(needed_bytes) + " bytes)";
  return text;
}

temp_file create_temp_beside(std::string target) {
  temp_file temp;
  temp.target = target;
  temp.file = create_unique_file(get_parent_folder(target), get_temp_prefix(target),
                                 &temp.temp_path, &temp.error);
  if (!temp.file) temp.error = "cannot write in the folder of " + target + ": " + temp.error;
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
    if (fclose(temp.file.release()) != 0 && error.empty()) error = std::strerror(errno);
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
  std::string error;
  partial.file = open_for_writing(partial.temp_path, true, &error);
  if (!partial.file) partial.error = "cannot write in the folder of " + target + ": " + error;
  return partial;
}

std::string restart_partial(temp_file* partial) {
  partial->file.reset();
  std::string error;
  partial->file = open_for_writing(partial->temp_path, false, &error);
  return partial->file ? "" : error;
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
  int error_number = error.empty() ? append_bytes(temp.file.get(), text.data(), text.size()) : 0;
  if (error_number != 0) error = describe_file_error(error_number);
  if (!error.empty()) {
    discard_temp_file(std::move(temp));
    return "cannot write " + target + ": " + error;
  }
  return commit_temp_file(std::move(temp));
}
