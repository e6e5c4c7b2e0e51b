/*
 * Splits, checks, compares and hashes the connection settings of a mail source. One mailbox text
 * can name several folders, and a single splitter serves both the folder list and the search for
 * control characters, so the two agree on where a name ends. The list in turn feeds the primary
 * folder, covers() and the required-field check. The fingerprint joins the settings' JSON text
 * with the resolved secret and wipes both buffers before returning.
 */
#include "domain/model/mail_config.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "domain/content/utf8_text.h"
#include "domain/model/mail_config_errors.h"
#include "domain/operation/fingerprint.h"
#include "domain/text/case_mapping.h"

namespace vurn::domain::model {
namespace {

using text::ascii_iequals;

constexpr std::string_view kFullWidthComma = "\xEF\xBC\x8C";  // U+FF0C

bool is_blank(std::string_view text) { return content::trim(text).empty(); }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control_char(std::string_view text) {
  return std::ranges::any_of(content::Utf8Chars(text),
                             [](const content::Utf8Char& c) { return is_control(c.code_point); });
}

bool valid_host(std::string_view host) {
  return host.size() < 254 && !content::contains_whitespace(host) &&
         host.find_first_of("/@\\") == std::string_view::npos;
}

bool valid_secret_env(std::string_view name) {
  const bool word_chars = std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  return name.size() >= 5 && name.starts_with("VURN_") && word_chars;
}

constexpr std::size_t kMaxLoginBytes = 1024;

bool valid_login_text(std::string_view text) {
  return text.size() <= kMaxLoginBytes && !has_control_char(text);
}

// Calls `visit` with each trimmed, non-empty name of a mailbox text, in
// order, until it answers false.
template <class Visit>
void for_each_folder_name(std::string_view text, Visit visit) {
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    const std::string_view name = content::trim(text.substr(start, end - start));
    // A blank name answers true without a visit, so the scan goes on: "INBOX,, Work" visits
    // "INBOX", then "Work".
    return name.empty() || visit(name);
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t separator = 0;
    if (text[i] == '\n' || text[i] == ',') {
      separator = 1;
    } else if (text.substr(i).starts_with(kFullWidthComma)) {
      // The full-width comma takes three bytes in UTF-8; skipping fewer would leave its tail at
      // the front of the next name.
      separator = kFullWidthComma.size();
    }
    if (separator == 0) {
      ++i;
      continue;
    }
    if (!take(i)) return;
    i += separator;
    start = i;
  }
  take(text.size());
}

// Every name counts here, also those past the kept ten.
bool folder_name_has_control_char(std::string_view mailbox) {
  bool found = false;
  for_each_folder_name(mailbox, [&](std::string_view name) {
    // The scan ends at the first hit, so a later name cannot overwrite a true answer.
    found = has_control_char(name);
    return !found;
  });
  return found;
}

}  // namespace

std::vector<std::string> mail_folder_list(const MailConfig& config) {
  std::vector<std::string> names;
  for_each_folder_name(config.mailbox, [&](std::string_view name) {
    // Repeats are matched byte for byte and take up none of the ten places; once the tenth name is
    // kept, the answer below ends the scan.
    if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
    return names.size() < kMaxMailFolders;
  });
  return names;
}

std::string primary_mail_folder(const MailConfig& config) {
  std::vector<std::string> names = mail_folder_list(config);
  return names.empty() ? std::string("INBOX") : std::move(names.front());
}

bool mail_folder_name_matches(std::string_view a, std::string_view b) {
  a = content::trim(a);
  b = content::trim(b);
  return a == b || (ascii_iequals(a, "inbox") && ascii_iequals(b, "inbox"));
}

MailConfig config_for_folder(const MailConfig& config, std::string_view folder) {
  MailConfig copy = config;
  copy.mailbox = folder;
  return copy;
}

bool MailConfig::covers(const MailConfig& folder) const {
  if (!ascii_iequals(host, folder.host) || port != folder.port || username != folder.username) {
    return false;
  }
  // Only xoauth2 against everything else matters here: an empty mode and "password" count as the
  // same.
  if (ascii_iequals(auth_mode, "xoauth2") != ascii_iequals(folder.auth_mode, "xoauth2")) return false;
  // folder.mailbox is compared whole, as one name, so a text such as "INBOX,Work" matches no
  // folder.
  return std::ranges::any_of(mail_folder_list(*this), [&](const std::string& name) {
    return mail_folder_name_matches(name, folder.mailbox);
  });
}

Result<void> validate_mail_config(const MailConfig& c) {
  // A mailbox holding only separators and blanks, such as ", ,", yields no folder and fails here.
  if (is_blank(c.id) || is_blank(c.host) || is_blank(c.username) || mail_folder_list(c).empty()) {
    return fail(kMailConfigRequiredText);
  }
  if (!c.auth_mode.empty() && !ascii_iequals(c.auth_mode, "password") &&
      !ascii_iequals(c.auth_mode, "xoauth2")) {
    return fail(kMailAuthModeText);
  }
  if (c.port == 0 || !valid_host(c.host)) return fail(kMailHostPortText);
  // Line feeds separate mailboxes, so the control characters are looked for
  // in each name, after the split.
  if (!valid_login_text(c.username) || c.mailbox.size() > kMaxLoginBytes ||
      folder_name_has_control_char(c.mailbox)) {
    return fail(kMailLoginText);
  }
  if (!c.secret_env.empty() && !valid_secret_env(c.secret_env)) {
    return fail(kMailSecretEnvText);
  }
  return {};
}

std::string mail_config_fingerprint(const Source& source, const MailSecretResolver& resolve) {
  const MailConfig config = json::from_value<MailConfig>(source.config).value_or(MailConfig{});
  std::string secret = resolve(config);
  std::string text = json::to_text(config);
  text += ':';
  text += secret;
  std::string digest = operation::sha256_hex(text);
  // Both buffers held the secret.
  OPENSSL_cleanse(secret.data(), secret.size());
  OPENSSL_cleanse(text.data(), text.size());
  return digest;
}

}  // namespace vurn::domain::model
