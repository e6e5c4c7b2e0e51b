#pragma once
// Reading the mails of a review run for the review pages: headers are read
// from the server for a page's mails that never had them, a body only when
// the ledger holds no usable one, and every outcome is recorded in the
// ledger first, so that asking again reads nothing from the server.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/mail/mail_services.h"
#include "control/request_handler.h"
#include "domain/error.h"
#include "domain/model/review_item.h"

namespace vurn::app::mail_review {

inline constexpr std::size_t kReviewPageItems = 50;
inline constexpr const char* kNotInReviewText = "邮件不在本次回顾范围中";
inline constexpr const char* kOldBodyUnreadablePrefix = "旧正文编码不可读，重新读取失败：";

// Whether a stored body still holds undecoded quoted-printable text: more
// than 7 "=XX" hex escapes, and three times their count above half the
// text's length in bytes.
bool looks_quoted_printable(std::string_view text);

// Reads and records the headers of `uids`; a failure to reach the server,
// read or record them marks each of them failed with "标题读取失败：" and
// the text instead. Errors: the run cannot be read, or a mark fails.
boost::asio::awaitable<Result<void>> ensure_review_headers(mail::MailServices core, std::string run_id,
                                                           std::vector<std::uint32_t> uids);

// The item of mail `uid` of the run, its body read from the server first
// when the ledger has no usable one; the history lock of `caller` is
// checked again before the item is answered.
boost::asio::awaitable<Result<domain::model::ReviewItem>> load_review_body(mail::MailServices core,
                                                                           const control::RequestContext* caller,
                                                                           std::string run_id, std::uint32_t uid);

}  // namespace vurn::app::mail_review
