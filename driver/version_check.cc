/*
 * Fetches a version's index or snapshot from the update server and checks it. fetch_vouched_text
 * does the shared work: it gets the text and, when a public key is given, its signature, which
 * must verify. check_version and check_snapshot then parse the text and reject one that names
 * another version. ask_publishes_indexes and judge_absent_index decide whether a missing index is
 * acceptable. A fault in the server's content carries the tell_operator remedy, while a failed
 * transfer keeps the remedy the fetch gave.
 */
#include "version_check.h"

#include "signature.h"

namespace {

// A text and, with a key, its signature, as the server has them.
struct vouched_text : mendable_result {
  using mendable_result::mendable_result;
  // Set only when the text itself came back absent. An absent signature is a failure instead.
  bool absent = false;  // the text itself is not on the server
  std::string text;
};

// Fetches `url` and with `public_key` its signature at `signature_url`, which
// must vouch for it; `what` names the text in errors. Where the text or its
// signature is not what the operator's key vouches for, only the operator can
// mend it.
vouched_text fetch_vouched_text(const update_target& target, std::string url,
                                std::string signature_url, std::string public_key,
                                std::string what) {
  bool signed_only = !public_key.empty();
  // Where the remote steps offer prefetch_texts, the text and its signature are queued together
  // before either is fetched.
  if (signed_only && target.remote.prefetch_texts)
    target.remote.prefetch_texts({url, signature_url});
  fetch_result text = target.remote.fetch_text(url);
  // A failed transfer keeps the fetch's own remedy rather than blaming the operator.
  if (text.outcome == transfer_outcome::failed) return {fail(url + ": " + text.error), text.remedy};
  vouched_text result;
  // An absent text is not an error here; each caller decides what it means. No signature is asked
  // for.
  if (text.outcome == transfer_outcome::absent) {
    result.absent = true;
    return result;
  }
  result.text = text.body;
  // Without a key the text is accepted as fetched.
  if (!signed_only) return result;
  fetch_result signature = target.remote.fetch_text(signature_url);
  if (signature.outcome == transfer_outcome::failed)
    return {fail(signature_url + ": " + signature.error), signature.remedy};
  if (signature.outcome == transfer_outcome::absent)
    return {fail(what + " is not signed (no " + signature_url + ")"), fault_remedy::tell_operator};
  // An empty reason means the signature verified.
  std::string why = verify_signature(text.body, signature.body, parse_public_key(public_key));
  if (!why.empty())
    return {fail(what + " is not vouched for by the operator's key: " + why),
            fault_remedy::tell_operator};
  return result;
}

}  // namespace

// Where the failure is the server's content, running the updater again
// cannot mend it: only the operator can.
version_check check_version(long long hundredths, update_target target, std::string public_key) {
  std::string index_url = target.server_base + get_index_path(hundredths);
  std::string version = "update " + format_version(hundredths);
  vouched_text index_text =
      fetch_vouched_text(target, index_url, target.server_base + get_signature_path(hundredths),
                         public_key, version + "'s index");
  if (!index_text.ok) return {fail(index_text.error), index_text.remedy};
  // Without a key, a missing index is a successful check with index_absent set. With a key, it is
  // a failure for the operator, but index_absent is still set.
  if (index_text.absent) {
    version_check check;
    if (!public_key.empty())
      check = {fail(version + " has no index (" + index_url +
                    "), so nothing of it can be checked against the operator's key"),
               fault_remedy::tell_operator};
    check.index_absent = true;
    return check;
  }
  index_parse parsed = parse_version_index(index_text.text);
  if (!parsed.ok)
    return {fail(version + "'s index cannot be read: " + parsed.error), fault_remedy::tell_operator};
  // Rejects an index that names another version, such as 1.03's index found at 1.02's path.
  if (parsed.index.hundredths != hundredths)
    return {fail(version + "'s index is the index of update " + format_version(parsed.index.hundredths)),
            fault_remedy::tell_operator};
  version_check check;
  check.index = std::make_shared<const version_index>(parsed.index);
  return check;
}

// Reports present only when the installed version's index arrived. An absent index gives false,
// and a failed fetch gives an error.
index_presence ask_publishes_indexes(long long installed, update_target target) {
  std::string url = target.server_base + get_index_path(installed);
  fetch_result answer = target.remote.fetch_text(url);
  if (answer.outcome == transfer_outcome::failed) return {fail(url + ": " + answer.error), answer.remedy};
  index_presence presence;
  presence.present = answer.outcome == transfer_outcome::arrived;
  return presence;
}

version_check judge_absent_index(version_check check, long long hundredths,
                                 update_target target, bool publishes_indexes) {
  // A check whose index exists, or whose server doesn't publish indexes, passes through unchanged.
  if (!check.index_absent || !publishes_indexes) return check;
  // The remedy here is run_again_later rather than tell_operator.
  version_check incomplete = {
      fail("update " + format_version(hundredths) + "'s index is not on the server (" +
           target.server_base + get_index_path(hundredths) + "), though the server publishes indexes"),
      fault_remedy::run_again_later};
  incomplete.index_absent = true;
  return incomplete;
}

snapshot_check check_snapshot(long long hundredths, update_target target, std::string public_key) {
  std::string what = "the snapshot of update " + format_version(hundredths);
  vouched_text text = fetch_vouched_text(
      target, target.server_base + get_snapshot_path(hundredths),
      target.server_base + get_snapshot_signature_path(hundredths), public_key, what);
  if (!text.ok) return {fail(text.error), text.remedy};
  // An absent snapshot gives an ok check with no snapshot, which callers treat as nothing to use.
  if (text.absent) return snapshot_check();
  snapshot_parse parsed = parse_snapshot(text.text);
  if (!parsed.ok) return {fail(what + " cannot be read: " + parsed.error), fault_remedy::tell_operator};
  // For example, "snapshot 1.01" published at 1.02's snapshot path fails with "is the snapshot of
  // update 1.01".
  if (parsed.snapshot.hundredths != hundredths)
    return {fail(what + " is the snapshot of update " + format_version(parsed.snapshot.hundredths)),
            fault_remedy::tell_operator};
  snapshot_check check;
  check.snapshot = std::make_shared<const version_snapshot>(parsed.snapshot);
  return check;
}
