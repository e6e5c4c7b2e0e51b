#pragma once
// Read-only folders and capabilities: imap_examine opens a folder with
// EXAMINE (never SELECT) and reads its status from the untagged responses,
// tolerating untagged NO and BAD; imap_capabilities asks CAPABILITY;
// imap_verify_read_only opens every folder of a source and tells whether the
// server offers IDLE. On the session's worker thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/mail_config.h"
#include "integrations/mail_protocol/imap_session.h"

namespace vurn::integrations::mail_protocol {

inline constexpr const char* kFolderNameInvalidText = "IMAP 文件夹名称无效";

struct MailboxStatus {
  std::vector<std::string> flags;
  std::uint32_t exists = 0;
  std::uint32_t recent = 0;
  std::optional<std::uint32_t> unseen;
  std::vector<std::string> permanent_flags;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> uid_validity;

  friend bool operator==(const MailboxStatus&, const MailboxStatus&) = default;
};

// Opens `folder` read-only, as the stage "只读打开邮箱".
Result<MailboxStatus> imap_examine(ImapSession& session, std::string_view folder);

using Capabilities = std::set<std::string, std::less<>>;

// The server's capabilities; failures are the user text of the stage
// "查询服务器能力".
Result<Capabilities> imap_capabilities(ImapSession& session);

// The IDLE test: the atom "IDLE", compared exactly.
inline bool has_idle(const Capabilities& capabilities) { return capabilities.contains("IDLE"); }

// Opens every folder of the source and queries the capabilities, as the
// caller's stage; the success text.
Result<std::string> imap_verify_read_only(std::string_view stage, const domain::model::MailConfig& config,
                                          ImapSession& session);

// The EXAMINE command of a folder name, or the invalid-name text.
Result<std::string> examine_command(std::string_view folder);

}  // namespace vurn::integrations::mail_protocol
