/*
 * Derives stable hashed keys for mail accounts and single mails, and a readable account label.
 * Both keys hash a JSON array, whose quoting keeps neighbouring parts apart: "ab","c" and "a","bc"
 * give different texts.
 */
#include "domain/model/mail_account.h"

#include "domain/json/text_writer.h"
#include "domain/json/value.h"
#include "domain/operation/fingerprint.h"

namespace vurn::domain::model {
namespace {

// Independent of the locale; bytes outside A to Z, UTF-8 sequences included, pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

std::string mail_account_identity(std::string_view host, std::uint16_t port,
                                  std::string_view username) {
  // Only the host is folded, as host names ignore case; usernames differing in case give different
  // identities.
  const json::Value parts(json::Array{json::Value(ascii_lowercase(host)),
                                      json::Value(std::uint64_t{port}), json::Value(username)});
  return operation::sha256_hex(json::to_text(parts));
}

std::string mail_account_label(std::string_view username, std::string_view host,
                               std::uint16_t port) {
  std::string out(username);
  out += " \u00b7 ";
  out += host;
  out += ':';
  out += std::to_string(port);
  return out;
}

std::string mail_ledger_key(std::string_view account, std::string_view mailbox,
                            std::uint32_t uid_validity, std::uint32_t uid) {
  // IMAP treats INBOX alone as case-insensitive, so "Inbox" and "INBOX" share a key while "Work"
  // and "work" do not.
  const bool inbox = ascii_lowercase(mailbox) == "inbox";
  const json::Value parts(json::Array{json::Value(account),
                                      json::Value(inbox ? std::string_view("INBOX") : mailbox),
                                      json::Value(uid_validity), json::Value(uid)});
  return operation::sha256_hex(json::to_text(parts));
}

}  // namespace vurn::domain::model
