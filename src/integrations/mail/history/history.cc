/*
 * Reads a mailbox's past mails over IMAP in separate steps: a date search yields UIDs with the
 * mailbox's UIDVALIDITY, and later calls take both back to fetch headers, whole messages or one
 * message again. UIDs mean something only under the UIDVALIDITY they were found with, so each of
 * those later calls opens the mailbox and compares the value before it fetches. The steps run
 * inside run_imap_stage under the caller's stage name. The check for new mail goes through the
 * same wrapper but leaves the mailbox work to imap_new_mail_baseline.
 */
#include "integrations/mail/history/history.h"

#include <algorithm>
#include <set>

#include "integrations/mail/message_fetch.h"
#include "integrations/mail_protocol/mailbox.h"

namespace vurn::integrations::mail::history {

namespace {

using domain::model::MailMessage;
using mail_protocol::ImapSession;

// The UIDVALIDITY of `mailbox` opened read-only, or none when it reports
// none; the EXAMINE error as it is.
Result<std::optional<std::uint32_t>> examined_uid_validity(ImapSession& session, std::string_view mailbox) {
  // EXAMINE also selects the mailbox, so the UID commands that follow act on it; the validity
  // check must therefore come first in each step.
  auto status = mail_protocol::imap_examine(session, mailbox);
  if (!status) return std::unexpected(status.error());
  return status->uid_validity;
}

// Nothing when the mailbox still has `expected`, else `changed_text`.
Result<void> require_uid_validity(ImapSession& session, std::string_view mailbox, std::uint32_t expected,
                                  const char* changed_text) {
  auto current = examined_uid_validity(session, mailbox);
  if (!current) return std::unexpected(current.error());
  // A mailbox that reports no UIDVALIDITY counts as changed, since nothing then proves the UIDs
  // still name the same mails.
  if (!*current || **current != expected) return fail(changed_text);
  return {};
}

// The UIDs as an IMAP set, such as "4,7,9". An empty span would give an empty set, which the batch
// loop below never asks for.
std::string uid_list(std::span<const std::uint32_t> uids) {
  std::string out;
  for (std::uint32_t uid : uids) {
    if (!out.empty()) out += ',';
    out += std::to_string(uid);
  }
  return out;
}

// The header block of one FETCH response, or none when it carries none.
std::optional<std::string> header_block_of(const mail_protocol::Response& response) {
  for (const auto& [key, value] : response.items) {
    // A partial fetch is answered with its starting offset in the key, as in "BODY[HEADER]<0>",
    // hence the prefix test.
    if (key == "RFC822.HEADER" || key == "BODY[HEADER]" || key.starts_with("BODY[HEADER]<")) {
      auto text = value.nstring();
      // An item that is present but holds no string gives an empty block, not none; only a missing
      // item makes the caller fail.
      return text ? std::string(*text) : std::string();
    }
  }
  return std::nullopt;
}

}  // namespace

Result<HistoryRange> imap_search_history(std::string_view stage, ImapSession& session, std::string_view mailbox,
                                         std::string_view since, std::string_view before) {
  return mail_protocol::run_imap_stage(stage, [&]() -> Result<HistoryRange> {
    auto validity = examined_uid_validity(session, mailbox);
    if (!validity) return std::unexpected(validity.error());
    // Zero is no valid UIDVALIDITY, and without a usable one the later steps could not verify the
    // UIDs.
    if (!*validity || **validity == 0) return fail(kNoValidUidValidityText);

    mail_protocol::ReadOptions options;
    // One more than the bound is enough to refuse the range.
    options.search_max = kMaxRangeMessages + 1;
    std::string command = "UID SEARCH SINCE ";
    // The dates go into the command unquoted, so they must already have the IMAP form, such as
    // 01-Jan-2026.
    command += since;
    command += " BEFORE ";
    command += before;
    auto searched = session.connection().run(command, options);
    if (!searched) return fail(mail_protocol::imap_error_text(kSearchCommandLabel, searched.error()));
    // The set merges numbers repeated across several SEARCH responses and puts the UIDs in
    // ascending order.
    std::set<std::uint32_t> found;
    for (const auto& raw : searched->untagged) {
      auto parsed = mail_protocol::parse_response(raw);
      if (!parsed) {
        return fail(mail_protocol::imap_error_text(kSearchCommandLabel, {mail_protocol::ImapErrorKind::parse, {}}));
      }
      if (parsed->type != mail_protocol::ResponseType::search) continue;
      found.insert(parsed->numbers.begin(), parsed->numbers.end());
      // Checked after each response, on distinct UIDs, so repeats do not count towards the bound.
      if (found.size() > kMaxRangeMessages) return fail(kRangeTooLargeText);
    }
    return HistoryRange{{found.begin(), found.end()}, **validity};
  });
}

Result<std::vector<MailMessage>> imap_fetch_headers(std::string_view stage, ImapSession& session,
                                                    std::string_view mailbox, std::uint32_t uid_validity,
                                                    const std::vector<std::uint32_t>& uids) {
  return mail_protocol::run_imap_stage(stage, [&]() -> Result<std::vector<MailMessage>> {
    if (auto same = require_uid_validity(session, mailbox, uid_validity, kRangeVersionChangedText); !same) {
      return std::unexpected(same.error());
    }
    std::vector<MailMessage> records;
    mail_protocol::ReadOptions options;
    options.literal_bound = header_literal_bound;
    // The last batch takes whatever remains. With no UIDs the loop sends nothing and the result is
    // empty.
    for (std::size_t at = 0; at < uids.size(); at += kHeaderBatch) {
      std::span<const std::uint32_t> batch(uids.data() + at, std::min(kHeaderBatch, uids.size() - at));
      auto fetched =
          session.connection().run("UID FETCH " + uid_list(batch) + " (UID BODY.PEEK[HEADER]<0.131072>)", options);
      if (!fetched) {
        // Running into a read limit means a header was too large, so it gets its own text instead
        // of the general command error.
        if (fetched.error().kind == mail_protocol::ImapErrorKind::limit) return fail(kHeaderOverBoundText);
        return fail(mail_protocol::imap_error_text(kHeaderCommandLabel, fetched.error()));
      }
      const std::set<std::uint32_t> asked(batch.begin(), batch.end());
      for (const auto& raw : fetched->untagged) {
        auto parsed = mail_protocol::parse_response(raw);
        if (!parsed) {
          return fail(mail_protocol::imap_error_text(kHeaderCommandLabel, {mail_protocol::ImapErrorKind::parse, {}}));
        }
        if (parsed->type != mail_protocol::ResponseType::fetch) continue;
        auto uid = parsed->uid();
        // A server may send FETCH responses nobody asked for, such as flag changes of other mails;
        // those are passed over.
        if (!uid || !asked.contains(*uid)) continue;
        auto block = header_block_of(*parsed);
        if (!block) return fail(kNoHeaderText);
        // A block exactly at the bound may have been cut there, so it counts as complete only when
        // it ends with the blank line that closes a header.
        if (block->size() > kMaxHeaderBytes || (block->size() == kMaxHeaderBytes && !block->ends_with("\r\n\r\n"))) {
          return fail(kHeaderOverBoundText);
        }
        // Records follow the order of the server's answers, and a UID without an answer has none,
        // so callers must match by UID and not by position.
        records.push_back(extract_mail_headers(*uid, *block));
      }
    }
    return records;
  });
}

Result<std::vector<MailMessage>> imap_read_history(std::string_view stage, ImapSession& session,
                                                   std::string_view mailbox, std::uint32_t uid_validity,
                                                   const std::vector<std::uint32_t>& uids) {
  return mail_protocol::run_imap_stage(stage, [&]() -> Result<std::vector<MailMessage>> {
    if (auto same = require_uid_validity(session, mailbox, uid_validity, kReadVersionChangedText); !same) {
      return std::unexpected(same.error());
    }
    std::vector<MailMessage> messages;
    // The callback can only return a bool, so it leaves the error text here and returns false. A
    // failure discards the messages already gathered.
    std::optional<std::string> failure;
    fetch_messages(session, uids, [&](std::uint32_t, auto fetched) {
      if (!fetched) {
        failure = std::move(fetched.error().text);
        return false;
      }
      // An empty result means no message for that UID; it is left out silently, so the list may be
      // shorter than `uids`.
      if (*fetched) messages.push_back(std::move(**fetched));
      return true;
    });
    if (failure) return fail(std::move(*failure));
    return messages;
  });
}

Result<MailMessage> imap_reread_message(std::string_view stage, ImapSession& session, std::string_view mailbox,
                                        std::uint32_t uid_validity, std::uint32_t uid) {
  return mail_protocol::run_imap_stage(stage, [&]() -> Result<MailMessage> {
    if (auto same = require_uid_validity(session, mailbox, uid_validity, kReadVersionChangedText); !same) {
      return std::unexpected(same.error());
    }
    auto fetched = imap_fetch_message(session, uid);
    if (!fetched) return std::unexpected(fetched.error());
    // Here one particular mail was asked for, so an empty result is an error, unlike in
    // imap_read_history.
    if (!*fetched) return fail(kMailRemovedText);
    return std::move(**fetched);
  });
}

Result<BaselineResult> guarded_new_mail_check(std::string_view stage, ImapSession& session, std::string_view folder,
                                              const std::optional<domain::model::MailCursor>& cursor,
                                              std::optional<std::uint32_t> pass_over) {
  auto result = mail_protocol::run_imap_stage(
      stage, [&] { return imap_new_mail_baseline(session, folder, cursor, pass_over); });
  // A mail that stopped the pass fails the stage as an error would.
  if (result && result->unreadable && !result->unreadable->passed_over) mail_protocol::log_imap_operation_failed(stage);
  // A mail that stopped the pass still comes back inside a successful result, so the caller has to
  // look at `unreadable` as well as at the error.
  return result;
}

}  // namespace vurn::integrations::mail::history
