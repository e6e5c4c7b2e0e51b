/*
 * Waits for news in a mail folder and, in a separate step, finds and fetches the mails above a
 * cursor. The wait holds an IDLE command open and reports only that something changed, that time
 * ran out or that the server has no IDLE; it never says which mail arrived. The search compares
 * the caller's cursor (UIDVALIDITY and last UID) with the server's state, then reads one bounded
 * window of UIDs through fetch_messages. No state is kept here between calls: the caller passes
 * the cursor in and gets the next one in the result. Both functions open their folder themselves,
 * so neither relies on the other having run.
 */
#include "integrations/mail/new_mail_watch.h"

#include <algorithm>
#include <chrono>

#include "domain/text/case_mapping.h"
#include "integrations/mail/message_fetch.h"
#include "integrations/mail_protocol/mailbox.h"

namespace vurn::integrations::mail {

namespace {

using mail_protocol::ImapErrorKind;
using mail_protocol::kRefreshRequestedText;

// Untagged lines a server may send before it idles.
constexpr std::size_t kMaxLinesBeforeIdling = 1000;

// "* OK Still here" in any ASCII case.
bool is_keep_alive(std::string_view line) { return domain::text::ascii_lowercase(line) == "* ok still here"; }

}  // namespace

// Runs as one stage: examine the folder, check for IDLE, send it, wait for the "+" continuation,
// then read until a line or the deadline ends the wait. The wait's read time-out replaces the
// socket's usual one and has to be put back before the session is used again.
Result<IdleOutcome> imap_idle_wait(std::string_view stage, const mail_protocol::RefreshRegistration& registration,
                                   mail_protocol::ImapSession& session, const domain::model::MailConfig& config,
                                   std::uint64_t wait_seconds) {
  // A wait that a refresh ended is no failed operation: the caller starts the
  // next cycle at once.
  auto refreshed = [&] { return registration.is_refresh_requested(); };
  return mail_protocol::run_imap_stage(stage, refreshed, [&]() -> Result<IdleOutcome> {
    if (registration.is_refresh_requested()) return fail(kRefreshRequestedText);
    if (auto opened = mail_protocol::imap_examine(session, domain::model::primary_mail_folder(config)); !opened) {
      return std::unexpected(opened.error());
    }
    auto capabilities = mail_protocol::imap_capabilities(session);
    if (!capabilities) return std::unexpected(capabilities.error());
    // Checked again because the commands above take time, and a refresh asked for meanwhile should
    // not have to wait for a whole IDLE.
    if (registration.is_refresh_requested()) return fail(kRefreshRequestedText);
    if (!mail_protocol::has_idle(*capabilities)) return IdleOutcome::idle_unsupported;

    auto& connection = session.connection();
    auto tag = connection.send_command("IDLE");
    if (!tag) return fail(mail_protocol::kIdleRefusedText);
    // A server may report news before it idles (a mail that arrived just
    // now): the wait then ends as soon as it began, as a change.
    bool changed_before = false;
    // Reads up to 1000 lines; if none of them was the continuation, the next turn fails, so a
    // server that keeps talking cannot hold the loop forever.
    for (std::size_t lines = 0;; ++lines) {
      if (lines == kMaxLinesBeforeIdling) return fail(mail_protocol::kIdleRefusedText);
      auto line = connection.read_line();
      if (!line) return fail(mail_protocol::kIdleRefusedText);
      if (line->starts_with("+")) break;
      // The size test comes first so that the index is in range, and the space keeps a longer tag
      // from matching: with tag "A1", "A12 OK" is not the answer.
      if (line->size() > tag->size() && line->starts_with(*tag) && (*line)[tag->size()] == ' ') {
        mail_protocol::RawResponse raw;
        raw.lines.push_back(*line);
        auto parsed = mail_protocol::parse_response(raw);
        if (!parsed || parsed->status != mail_protocol::StatusWord::ok) return fail(mail_protocol::kIdleRefusedText);
        // An OK without a continuation request: the server did not idle.
        return fail(mail_protocol::imap_internal_error_text(stage));
      }
      if (!line->starts_with("* ")) return fail(mail_protocol::kIdleRefusedText);
      if (!is_keep_alive(*line)) changed_before = true;
    }
    if (changed_before) {
      if (connection.send_line("DONE")) (void)connection.read_until_tagged(*tag);
      return IdleOutcome::mailbox_changed;
    }

    if (wait_seconds == 0) return fail(mail_protocol::kIdleEndedText);
    constexpr std::uint64_t kMaxMs = 4294967295ULL;
    // Dividing first avoids overflow in the multiplication: 4294967 seconds become 4294967000 ms,
    // while 4294968 or more are cut to 4294967295 ms.
    std::uint64_t ms = wait_seconds > kMaxMs / 1000 ? kMaxMs : wait_seconds * 1000;
    if (!session.socket().set_read_timeout(std::chrono::milliseconds(ms))) return fail(mail_protocol::kReadTimeoutText);

    std::optional<IdleOutcome> outcome;
    std::optional<std::string> failure;
    // Fixed once, before the first read, so keep-alive lines cannot lengthen the wait: in a 60
    // second wait, one that comes after 45 seconds leaves 15.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto line = connection.read_line();
      if (!line) {
        if (line.error().kind == ImapErrorKind::timed_out) outcome = IdleOutcome::timed_out;
        else failure = mail_protocol::kIdleEndedText;
        break;
      }
      if (is_keep_alive(*line)) {
        // The same time-out goes on: what is left of the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          outcome = IdleOutcome::timed_out;
          break;
        }
        if (!session.socket().set_read_timeout(left)) {
          failure = mail_protocol::kReadTimeoutText;
          break;
        }
        continue;
      }
      // Whatever line is not a keep-alive counts as a change; its content is not examined.
      outcome = IdleOutcome::mailbox_changed;
      break;
    }
    // Restored on failure too, and before DONE, whose answer would otherwise be read under the
    // long time-out of the wait. An earlier failure keeps its own text.
    if (!session.socket().set_read_timeout(mail_protocol::kSocketTimeout) && !failure) {
      failure = mail_protocol::kReadTimeoutText;
    }
    if (failure) return fail(*failure);
    // The outcome stands either way: the answer to DONE is only drained.
    if (connection.send_line("DONE")) (void)connection.read_until_tagged(*tag);
    // Never empty here: the loop ends with either an outcome or a failure, and a failure has
    // already returned.
    return *outcome;
  });
}

// Returns the next cursor with the mails found. Without a usable cursor it fetches nothing and
// starts from the server's newest UID; otherwise it handles one window per call and sets
// more_pending when UIDs remain above it.
Result<BaselineResult> imap_new_mail_baseline(mail_protocol::ImapSession& session, std::string_view folder,
                                              const std::optional<domain::model::MailCursor>& cursor,
                                              std::optional<std::uint32_t> pass_over) {
  auto capabilities = mail_protocol::imap_capabilities(session);
  if (!capabilities) return std::unexpected(capabilities.error());
  BaselineResult result;
  result.has_idle = mail_protocol::has_idle(*capabilities);
  auto status = mail_protocol::imap_examine(session, folder);
  if (!status) return std::unexpected(status.error());
  if (!status->uid_validity || *status->uid_validity == 0) return fail(kNoUidValidityText);
  result.uid_validity = *status->uid_validity;

  std::uint32_t server_last = 0;
  if (status->uid_next) {
    // UIDNEXT 101 means that the highest UID given out so far is at most 100. Zero is kept as
    // zero, since subtracting would wrap to 4294967295.
    server_last = *status->uid_next == 0 ? 0 : *status->uid_next - 1;
  } else if (status->exists != 0) {
    // Without UIDNEXT, the message with the highest sequence number shows the newest UID. An empty
    // folder skips this and leaves server_last at 0.
    auto done = session.connection().run("FETCH " + std::to_string(status->exists) + " UID");
    if (!done) return fail(kBaselineFailedText);
    std::optional<std::uint32_t> largest;
    for (const auto& raw : done->untagged) {
      auto parsed = mail_protocol::parse_response(raw);
      if (!parsed) return fail(kBaselineFailedText);
      if (parsed->type != mail_protocol::ResponseType::fetch) continue;
      if (auto uid = parsed->uid()) largest = std::max(largest.value_or(0), *uid);
    }
    if (!largest) return fail(kNoMessageUidText);
    server_last = *largest;
  }

  // UIDs mean nothing under another UIDVALIDITY, so the old position is dropped. The notice is set
  // only when there was a cursor to lose, not on a first run.
  if (!cursor || cursor->uid_validity != result.uid_validity) {
    if (cursor) result.notice = kUidValidityChangedText;
    result.last_uid = server_last;
    result.baseline_reset = true;
    return result;
  }
  // Tested only with UIDNEXT, which does not fall while UIDVALIDITY stays. A UID taken from the
  // last message can be lower simply because newer mail was deleted.
  if (status->uid_next && cursor->last_uid > server_last) return fail(kUidNextBackwardsText);
  result.last_uid = cursor->last_uid;
  if (server_last <= cursor->last_uid) return result;

  // Cannot overflow: server_last is greater than last_uid at this point.
  const std::uint32_t lower = cursor->last_uid + 1;
  // Summed in 64 bits because a last_uid near the 32-bit limit would wrap; the minimum below
  // brings it back into range.
  const std::uint64_t top = static_cast<std::uint64_t>(cursor->last_uid) + kSearchWindow;
  const std::uint32_t upper = static_cast<std::uint32_t>(std::min<std::uint64_t>({server_last, top, 4294967295ULL}));
  // Only UIDs inside the window are kept: one outside it could move the
  // cursor past mail that was never fetched.
  mail_protocol::ReadOptions options;
  options.search_first = lower;
  options.search_last = upper;
  options.search_max = kSearchWindow * 4;
  auto searched = session.connection().run(
      "UID SEARCH UID " + std::to_string(lower) + ":" + std::to_string(upper), options);
  if (!searched) return fail(mail_protocol::kNewMailSearchText);
  std::vector<std::uint32_t> uids;
  for (const auto& raw : searched->untagged) {
    auto parsed = mail_protocol::parse_response(raw);
    if (!parsed) return fail(mail_protocol::kNewMailSearchText);
    if (parsed->type != mail_protocol::ResponseType::search) continue;
    for (std::uint32_t uid : parsed->numbers) {
      if (uid >= lower && uid <= upper) uids.push_back(uid);
    }
  }
  // Order matters for the cursor: the last UID of the pass must be the highest one fetched.
  // Removing repeats keeps a mail from being fetched and stored twice.
  std::ranges::sort(uids);
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

  std::size_t count = std::min(uids.size(), kMailsPerPass);
  std::optional<std::string> failure;
  bool stopped = false;
  fetch_messages(session, std::span(uids).first(count), [&](std::uint32_t uid, auto fetched) {
    if (!fetched && fetched.error().content) {
      // An empty pass_over equals no UID, so by default an unreadable mail stops the pass. Only
      // the UID the caller named is reported and stepped over.
      UnreadableMail unreadable{uid, std::move(fetched.error().text), uid == pass_over};
      if (!unreadable.passed_over) {
        // Nothing of this pass is kept: the cursor stays where it was.
        result.messages.clear();
        result.unreadable = std::move(unreadable);
        stopped = true;
        return false;
      }
      result.unreadable = std::move(unreadable);
      return true;
    }
    if (!fetched) {
      // A failure not caused by the mail itself fails the whole call, so mails already collected
      // are not returned and the cursor does not advance.
      failure = std::move(fetched.error().text);
      return false;
    }
    // An empty result means the mail is gone from the server; it is skipped, and the cursor still
    // moves past it.
    if (*fetched) result.messages.push_back(std::move(**fetched));
    return true;
  });
  if (failure) return fail(std::move(*failure));
  if (stopped) return result;
  // With more hits than one pass takes, the cursor stops at the last UID handled, so the rest are
  // found next time. Otherwise the whole window is done: no hits in a window ending at 700 still
  // gives 700, and with server_last 900 more_pending is true.
  result.last_uid = uids.size() > kMailsPerPass ? uids[kMailsPerPass - 1] : upper;
  result.more_pending = result.last_uid < server_last;
  return result;
}

}  // namespace vurn::integrations::mail
