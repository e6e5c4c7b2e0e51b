/*
 * Reduces a run and its mail uids to one digest, first bringing the uids and the inbox name into
 * one form so that order, repeats and letter case do not change the key.
 */
#include "domain/model/review_scope.h"

#include <algorithm>
#include <vector>

#include "domain/json/text_writer.h"
#include "domain/json/value.h"
#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {
namespace {

bool is_inbox(std::string_view mailbox) {
  if (mailbox.size() != 5) return false;
  constexpr std::string_view kInbox = "inbox";
  for (std::size_t i = 0; i < 5; ++i) {
    const char c = mailbox[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kInbox[i]) return false;
  }
  return true;
}

}  // namespace

std::string review_scope_key(const ReviewRun& run, std::span<const std::uint32_t> uids) {
  std::vector<std::uint32_t> sorted(uids.begin(), uids.end());
  std::sort(sorted.begin(), sorted.end());
  // unique drops only neighbouring repeats, so the sort has to come first: 7, 3, 7 becomes 3, 7.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  json::Array members;
  members.reserve(sorted.size());
  for (std::uint32_t uid : sorted) members.emplace_back(uid);
  // Values are told apart by position alone, so reordering them changes every key. Mailbox names
  // other than the inbox keep their letter case.
  const json::Value parts(json::Array{
      json::Value(run.account), json::Value(is_inbox(run.mailbox) ? std::string_view("INBOX") : run.mailbox),
      json::Value(run.uid_validity), json::Value(run.from), json::Value(run.through),
      json::Value(run.output_language), json::Value(std::move(members))});
  return operation::sha256_hex(json::to_text(parts));
}

}  // namespace vurn::domain::model
