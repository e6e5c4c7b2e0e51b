/*
 * Opens, authenticates and ends IMAP sessions. Both entry points lead to open_imap_session, which
 * resolves the host, connects, performs the TLS handshake, reads the greeting and logs in, in that
 * order; a failing step returns its error at once. Stages nest: a failed login is logged as the
 * login stage and again as the caller's stage. The credential guard moves into the session on
 * success, so it lives as long as the session does.
 */
#include "integrations/mail_protocol/imap_session.h"

#include "domain/text/base64.h"
#include "domain/text/case_mapping.h"
#include "platform/log/discarded_result.h"
#include "storage/config/environment.h"
#include "storage/config/mail_password.h"

namespace vurn::integrations::mail_protocol {

namespace {

constexpr std::string_view kConnectStage = "建立连接";
constexpr std::string_view kTlsStage = "TLS 握手";
constexpr std::string_view kGreetingStage = "服务器问候";
constexpr std::string_view kLoginStage = "认证";
constexpr std::string_view kXoauth2Stage = "XOAUTH2 认证";
constexpr std::string_view kLogoutStage = "结束会话";

// The credential-usage guard of the source's variable.
Result<std::optional<storage::CredentialUsageGuard>> usage_guard(const domain::model::MailConfig& config) {
  auto guard = storage::credential_usage_guard(storage::credential_usage_registry(), config.secret_env);
  if (!guard) return std::unexpected(guard.error());
  return std::optional<storage::CredentialUsageGuard>(std::move(*guard));
}

bool is_xoauth2(std::string_view mode) { return domain::text::ascii_lowercase(mode) == "xoauth2"; }

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xE4 >> 4 is 14, so two more bytes must follow,
    // each starting with the bits 10. Zero marks a byte that cannot lead, and a sequence cut off
    // by the end of the text is refused.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

ImapResult<void> login_plain(ImapConnection& connection, const domain::model::MailConfig& config,
                             const std::string& secret) {
  // Both values are quoted before anything is sent, so one that cannot be quoted ends the login
  // without a command on the wire.
  auto user = imap_quote(config.username);
  if (!user) return std::unexpected(user.error());
  auto password = imap_quote(secret);
  if (!password) return std::unexpected(password.error());
  auto done = connection.run("LOGIN " + *user + " " + *password);
  if (!done) return std::unexpected(done.error());
  return {};
}

ImapResult<void> login_xoauth2(ImapConnection& connection, const domain::model::MailConfig& config,
                               const std::string& secret) {
  auto tag = connection.send_command("AUTHENTICATE XOAUTH2");
  if (!tag) return std::unexpected(tag.error());
  const std::string reply = xoauth2_reply(config.username, secret);
  // Counts the replies sent. With a limit of 4, the fifth continuation request ends the login with
  // kind other, before another reply goes out.
  int answered = 0;
  for (;;) {
    auto raw = connection.read_response();
    if (!raw) return std::unexpected(raw.error());
    const std::string& first = raw->lines.front();
    // Untagged data may arrive at any point before the completion and does not affect the login,
    // so it is skipped and not counted.
    if (!raw->search && first.starts_with("* ")) continue;
    if (raw->search) continue;
    if (first == "+" || first.starts_with("+ ")) {
      // "+" and "+ " both give an empty challenge, which is valid. A non-empty one must be UTF-8
      // and decode as base64; its content is otherwise unused and the same reply is sent whatever
      // it says.
      std::string_view challenge = first.size() > 2 ? std::string_view(first).substr(2) : std::string_view{};
      if (!is_utf8(challenge) || (!challenge.empty() && !domain::text::decode_base64(challenge))) {
        return imap_fail(ImapErrorKind::parse);
      }
      // A server that keeps asking would get the token again and again.
      if (++answered > kMaxXoauth2Continuations) return imap_fail(ImapErrorKind::other);
      auto sent = connection.send_line(reply);
      if (!sent) return std::unexpected(sent.error());
      continue;
    }
    // The start of the completion: this line may be the tagged response.
    if (first.size() > tag->size() && first.starts_with(*tag) && first[tag->size()] == ' ') {
      auto tagged = parse_response(*raw);
      if (!tagged) return std::unexpected(tagged.error());
      if (tagged->status == StatusWord::no) return imap_fail(ImapErrorKind::no);
      if (tagged->status == StatusWord::bad) return imap_fail(ImapErrorKind::bad);
      // This can only be OK: the parser refuses a tagged BYE or PREAUTH, and NO and BAD were
      // returned above.
      return {};
    }
    // The line was neither untagged, a continuation nor this command's completion, so it is
    // dropped and the connection reads on to the tagged response.
    auto rest = connection.read_until_tagged(*tag);
    if (!rest) return std::unexpected(rest.error());
    return {};
  }
}

}  // namespace

// Each layer refers to the object of the layer below. Holding them by unique_ptr keeps those
// addresses unchanged when the session is moved, and the member order destroys the connection
// first, then the compat stream, then the TLS stream.
ImapSession::ImapSession(std::unique_ptr<platform::TlsStream> tls, std::optional<storage::CredentialUsageGuard> guard)
    : tls_(std::move(tls)),
      compat_(std::make_unique<CapabilityCompatStream>(*tls_)),
      connection_(std::make_unique<ImapConnection>(*compat_)),
      guard_(std::move(guard)) {}

ImapSession::~ImapSession() = default;

std::string xoauth2_reply(std::string_view username, std::string_view token) {
  std::string plain = "user=";
  plain += username;
  plain += '\x01';
  plain += "auth=Bearer ";
  plain += token;
  // Two 0x01 bytes end the message, one for the auth field and one for the whole. User "u" and
  // token "t" give 22 bytes, hence 32 base64 characters.
  plain += "\x01\x01";
  return domain::text::encode_base64(plain);
}

Result<void> imap_login(ImapSession& session, const domain::model::MailConfig& config, const std::string& secret) {
  return run_imap_stage(kLoginStage, [&]() -> Result<void> {
    if (is_xoauth2(config.auth_mode)) {
      auto done = login_xoauth2(session.connection(), config, secret);
      if (!done) return fail(imap_error_text(kXoauth2Stage, done.error()));
      return {};
    }
    auto done = login_plain(session.connection(), config, secret);
    if (!done) return fail(imap_error_text(kLoginStage, done.error()));
    return {};
  });
}

void imap_logout(ImapSession& session, bool send) {
  if (!send) return;
  // The result is discarded because the session's work is already done; the stage wrapper has
  // logged a failure by then.
  platform::discard_result("logout", run_imap_stage(kLogoutStage, [&]() -> Result<void> {
                             auto done = session.connection().run("LOGOUT");
                             if (!done) return fail(imap_error_text(kLogoutStage, done.error()));
                             return {};
                           }));
}

Result<ImapSession> open_imap_session(const domain::model::MailConfig& config,
                                      const RefreshRegistration* registration, const std::string& secret,
                                      ImapTimeouts timeouts) {
  auto guard = usage_guard(config);
  if (!guard) return std::unexpected(guard.error());
  if (auto valid = domain::model::validate_mail_config(config); !valid) return std::unexpected(valid.error());

  auto addresses = platform::resolve_tcp(config.host, config.port);
  if (!addresses) return fail(kDnsFailedText);
  std::optional<platform::SocketHandle> socket;
  // Addresses are tried in order until one connects. The connect time-out applies per address, so
  // three unreachable ones can take 15 seconds by default; checking for a refresh before each
  // attempt keeps that wait from running to its end.
  for (const auto& address : *addresses) {
    if (registration != nullptr && registration->is_refresh_requested()) return fail(kRefreshRequestedText);
    socket = platform::connect_tcp(address, timeouts.connect);
    if (socket) break;
  }
  if (!socket) return fail(kTcpFailedText);
  if (registration != nullptr) {
    if (auto registered = registration->register_socket(*socket); !registered) {
      return std::unexpected(registered.error());
    }
  }
  // The time-outs are set before the handshake so that they also bound its reads and writes.
  if (!socket->set_read_timeout(timeouts.socket)) return fail(kReadTimeoutText);
  if (!socket->set_write_timeout(timeouts.socket)) return fail(kWriteTimeoutText);

  auto tls = run_imap_stage(kTlsStage, [&]() -> Result<std::unique_ptr<platform::TlsStream>> {
    // The socket is moved into the TLS stream here, so registration and time-outs must be done
    // before this; later users reach it through ImapSession::socket().
    auto stream = platform::TlsStream::connect(std::move(*socket), config.host);
    if (!stream) return fail(stream.error() == platform::TlsFailure::setup ? kTlsInitText : kTlsFailedText);
    return std::move(*stream);
  });
  if (!tls) return std::unexpected(tls.error());

  ImapSession session(std::move(*tls), std::move(*guard));
  // The greeting is taken off the stream before the login, whose first read would otherwise get
  // this line instead of the answer to its own command.
  if (auto greeting = session.connection().read_line(); !greeting) {
    return fail(imap_error_text(kGreetingStage, greeting.error()));
  }
  if (auto login = imap_login(session, config, secret); !login) return std::unexpected(login.error());
  return session;
}

Result<ImapSession> imap_connect(const domain::model::MailConfig& config, const storage::Environment* secrets,
                                 const RefreshRegistration* registration) {
  return run_imap_stage(kConnectStage, [&]() -> Result<ImapSession> {
    // This guard covers the secret lookup and is held until open_imap_session, which takes a guard
    // of its own, has returned. There is thus no gap between reading the secret and using it.
    auto guard = usage_guard(config);
    if (!guard) return std::unexpected(guard.error());
    if (registration != nullptr && registration->is_refresh_requested()) return fail(kRefreshRequestedText);
    auto secret = storage::mail_password(secrets, config);
    if (!secret) return std::unexpected(secret.error());
    return open_imap_session(config, registration, *secret);
  });
}

Result<ImapSession> guarded_connection_test(std::string_view stage, const domain::model::MailConfig& config,
                                            const std::string& secret, ImapTimeouts timeouts) {
  // No registration is passed, so the refresh checks and the socket registration are skipped and a
  // test runs until it succeeds, fails or times out.
  return run_imap_stage(stage,
                        [&]() -> Result<ImapSession> { return open_imap_session(config, nullptr, secret, timeouts); });
}

}  // namespace vurn::integrations::mail_protocol
