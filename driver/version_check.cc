#include "version_check.h"

#include "signature.h"

namespace {

// Where the failure is the server's content, running the updater again
// cannot mend it: only the operator can.
version_check fail_with(std::string error, fault_remedy remedy = fault_remedy::tell_operator) {
  version_check check;
  check.failed = true;
  check.error = error;
  check.remedy = remedy;
  return check;
}

// A text and, with a key, its signature, as the server has them.
struct vouched_text {
  bool failed = false;
  bool absent = false;  // the text itself is not on the server
  std::string error;
  fault_remedy remedy = fault_remedy::run_again;
  std::string text;
};

// Fetches `url` and with `public_key` its signature at `signature_url`, which
// must vouch for it; `what` names the text in errors.
vouched_text fetch_vouched_text(const update_target& target, std::string url,
                                std::string signature_url, std::string public_key,
                                std::string what) {
  vouched_text result;
  result.failed = true;
  bool signed_only = !public_key.empty();
  if (signed_only && target.remote.prefetch_texts)
    target.remote.prefetch_texts({url, signature_url});
  fetch_result text = target.remote.fetch_text(url);
  if (text.outcome == transfer_outcome::failed) {
    result.error = url + ": " + text.error;
    result.remedy = text.remedy;
    return result;
  }
  result.failed = false;
  if (text.outcome == transfer_outcome::absent) {
    result.absent = true;
    return result;
  }
  result.text = text.body;
  if (!signed_only) return result;
  result.failed = true;
  fetch_result signature = target.remote.fetch_text(signature_url);
  if (signature.outcome == transfer_outcome::failed) {
    result.error = signature_url + ": " + signature.error;
    result.remedy = signature.remedy;
    return result;
  }
  result.remedy = fault_remedy::tell_operator;
  if (signature.outcome == transfer_outcome::absent) {
    result.error = what + " is not signed (no " + signature_url + ")";
    return result;
  }
  std::string why = verify_signature(text.body, signature.body, parse_public_key(public_key));
  if (!why.empty()) {
    result.error = what + " is not vouched for by the operator's key: " + why;
    return result;
  }
  result.failed = false;
  return result;
}

}  // namespace

version_check check_version(long long hundredths, update_target target, std::string public_key) {
  std::string index_url = target.server_base + get_index_path(hundredths);
  std::string version = "update " + format_version(hundredths);
  vouched_text index_text =
      fetch_vouched_text(target, index_url, target.server_base + get_signature_path(hundredths),
                         public_key, version + "'s index");
  if (index_text.failed) return fail_with(index_text.error, index_text.remedy);
  if (index_text.absent) {
    version_check check;
    if (!public_key.empty())
      check = fail_with(version + " has no index (" + index_url +
                        "), so nothing of it can be checked against the operator's key");
    check.index_absent = true;
    return check;
  }
  index_parse parsed = parse_version_index(index_text.text);
  if (!parsed.ok) return fail_with(version + "'s index cannot be read: " + parsed.error);
  if (parsed.index.hundredths != hundredths)
    return fail_with(version + "'s index is the index of update " +
                     format_version(parsed.index.hundredths));
  version_check check;
  check.index = std::make_shared<const version_index>(parsed.index);
  return check;
}

index_presence ask_publishes_indexes(long long installed, update_target target) {
  std::string url = target.server_base + get_index_path(installed);
  fetch_result answer = target.remote.fetch_text(url);
  index_presence presence;
  presence.failed = answer.outcome == transfer_outcome::failed;
  if (presence.failed) presence.error = url + ": " + answer.error;
  presence.remedy = answer.remedy;
  presence.present = answer.outcome == transfer_outcome::arrived;
  return presence;
}

version_check judge_absent_index(version_check check, long long hundredths,
                                 update_target target, bool publishes_indexes) {
  if (!check.index_absent || !publishes_indexes) return check;
  version_check incomplete = fail_with(
      "update " + format_version(hundredths) + "'s index is not on the server (" +
          target.server_base + get_index_path(hundredths) + "), though the server publishes indexes",
      fault_remedy::run_again_later);
  incomplete.index_absent = true;
  return incomplete;
}

snapshot_check check_snapshot(long long hundredths, update_target target, std::string public_key) {
  std::string what = "the snapshot of update " + format_version(hundredths);
  vouched_text text = fetch_vouched_text(
      target, target.server_base + get_snapshot_path(hundredths),
      target.server_base + get_snapshot_signature_path(hundredths), public_key, what);
  snapshot_check check;
  if (text.failed || text.absent) {
    check.failed = text.failed;
    check.error = text.error;
    check.remedy = text.remedy;
    return check;
  }
  snapshot_parse parsed = parse_snapshot(text.text);
  check.failed = true;
  check.remedy = fault_remedy::tell_operator;
  if (!parsed.ok)
    check.error = what + " cannot be read: " + parsed.error;
  else if (parsed.snapshot.hundredths != hundredths)
    check.error = what + " is the snapshot of update " + format_version(parsed.snapshot.hundredths);
  else
    check.failed = false;
  if (!check.failed) check.snapshot = std::make_shared<const version_snapshot>(parsed.snapshot);
  return check;
}
