/*
 * Reads and writes the installed version record and fetches the server's current version, turning
 * each into a version_status whose error text names the file or URL. The record path is the fixed
 * layout path, mapped for the platform and joined to the work directory, so the reading, testing
 * and writing functions all find the same file. get_web_version also says who can mend a failure:
 * the operator or another run.
 */
#include "version_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "diagnostics.h"
#include "layout.h"
#include "local_path.h"
#include "platform.h"
#include "replace_file.h"

namespace {

// Reading more than this of a record only ever adds text after its number.
const size_t kRecordReadLimit = 1 << 16;

std::string get_record_path(const std::string& work_dir) {
  return join_path(work_dir, map_local_path(kVersionRecordPath).value);
}

}  // namespace

version_status get_user_version(std::string work_dir) {
  std::string path = get_record_path(work_dir);
  version_status status;
  result<file_ptr> opened = open_for_reading(path);
  if (!opened.ok()) {
    status.error = "cannot read the installed version record " + path + " (" + opened.error +
                   "). Run the updater from its own folder inside the game's installation.";
    return status;
  }
  file_ptr fp = std::move(opened.value);
  std::string content;
  char row[500];
  // Lines are appended in chunks of up to 499 bytes until 64 KiB are held, so the text may pass
  // the limit by less than one chunk; a record without a final line feed is still read whole.
  while (content.size() < kRecordReadLimit && std::fgets(row, sizeof row, fp.get()))
    content += row;
  if (std::ferror(fp.get())) {
    status.error = "cannot read the installed version record " + path + ".";
    return status;
  }
  // When no leading number is found, the status stays at its default hundredths, which the tests
  // see as 0.
  if (!read_leading_number(content).ok()) {
    status.ok = true;  // a record without a number means nothing is installed yet
    return status;
  }
  // Otherwise the whole text is parsed, so a number out of range, such as -3, fails here and the
  // error names the record.
  status = parse_version_text(content);
  if (!status.ok)
    status.error = "the installed version record " + path + " is not valid: " + status.error + ".";
  return status;
}

bool has_user_version(std::string work_dir) {
  return open_for_reading(get_record_path(work_dir)).ok();
}

std::string set_user_version(std::string work_dir, long long hundredths) {
  std::string error =
      replace_file_text(get_record_path(work_dir), format_version(hundredths), kUsualFileMode);
  return error.empty() ? "" : "cannot record the installed version: " + error;
}

web_version_status get_web_version(std::string server_base, fetch_text_step fetch_text) {
  std::string url = server_base + kVersionFileName;
  fetch_result answer = fetch_text(url);
  web_version_status status;
  if (answer.outcome != transfer_outcome::arrived) {
    status.error = "cannot get the server's version from " + url + ": " + answer.error + ".";
    // An absent file is the operator's to put up; any other fetch failure keeps the remedy the
    // fetch step chose.
    status.remedy = answer.outcome == transfer_outcome::absent ? fault_remedy::tell_operator
                                                               : answer.remedy;
    return status;
  }
  // Only the version_status part is overwritten, so remedy keeps run_again when parsing succeeds.
  static_cast<version_status&>(status) = parse_version_text(answer.body);
  if (!status.ok) {
    status.error = "the server's version file " + url + " is not usable: " + status.error + ".";
    status.remedy = fault_remedy::tell_operator;
  }
  return status;
}
