#pragma once
// ImapSession: one logged-in IMAP session over TLS, owned by one blocking
// worker thread, opened for one operation and dropped (no LOGOUT on drop).
// imap_connect opens one for a mail source (its secret looked up in the
// environment given),
// guarded_connection_test with a secret the caller supplies; imap_login
// speaks LOGIN or AUTHENTICATE XOAUTH2; imap_logout ends a session that
// succeeded. Every failure is one error text (see imap_error.h).

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/model/mail_config.h"
#include "integrations/mail_protocol/capability_compat_stream.h"
#include "integrations/mail_protocol/imap_connection.h"
#include "integrations/mail_protocol/refresh_registry.h"
#include "platform/tls/tls_client.h"
#include "storage/config/credential_usage.h"
#include "storage/config/environment.h"

namespace vurn::integrations::mail_protocol {

inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kSocketTimeout{20000};

// How long a session waits for the TCP connection and for each read or write.
struct ImapTimeouts {
  std::chrono::milliseconds connect = kConnectTimeout;
  std::chrono::milliseconds socket = kSocketTimeout;
};
// XOAUTH2 continuation requests answered before the login counts as failed.
inline constexpr int kMaxXoauth2Continuations = 4;

inline constexpr const char* kDnsFailedText = "IMAP DNS 解析失败，请检查服务器地址和网络";
inline constexpr const char* kTcpFailedText = "IMAP TCP 连接失败，请检查网络、代理和 TLS 端口";
inline constexpr const char* kTlsFailedText = "IMAP TLS 握手或证书校验失败，请检查服务器和网络代理";

class ImapSession {
 public:
  ImapSession(std::unique_ptr<platform::TlsStream> tls, std::optional<storage::CredentialUsageGuard> guard);
  ImapSession(ImapSession&&) noexcept = default;
  ImapSession& operator=(ImapSession&&) = delete;
  ~ImapSession();

  ImapConnection& connection() { return *connection_; }
  const platform::SocketHandle& socket() const { return tls_->socket(); }

 private:
  std::unique_ptr<platform::TlsStream> tls_;
  std::unique_ptr<CapabilityCompatStream> compat_;
  std::unique_ptr<ImapConnection> connection_;
  std::optional<storage::CredentialUsageGuard> guard_;
};

// The session of a mail source, as the stage "建立连接"; its secret comes
// from `secrets` (none: "环境配置尚未初始化" unless the source names a variable).
Result<ImapSession> imap_connect(const domain::model::MailConfig& config, const storage::Environment* secrets,
                                 const RefreshRegistration* registration = nullptr);

// A session with a secret supplied by the caller, as the caller's stage.
Result<ImapSession> guarded_connection_test(std::string_view stage, const domain::model::MailConfig& config,
                                            const std::string& secret, ImapTimeouts timeouts = {});

// The shared steps of the two above.
Result<ImapSession> open_imap_session(const domain::model::MailConfig& config,
                                      const RefreshRegistration* registration, const std::string& secret,
                                      ImapTimeouts timeouts = {});

// LOGIN, or AUTHENTICATE XOAUTH2 when auth_mode is "xoauth2" (any ASCII case).
Result<void> imap_login(ImapSession& session, const domain::model::MailConfig& config,
                        const std::string& secret);

// Sends LOGOUT as the stage "结束会话" when `send`; a failure is logged only.
void imap_logout(ImapSession& session, bool send);

// The XOAUTH2 initial client response (base64) of a username and a token.
std::string xoauth2_reply(std::string_view username, std::string_view token);

}  // namespace vurn::integrations::mail_protocol
