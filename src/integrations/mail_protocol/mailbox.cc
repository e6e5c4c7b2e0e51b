/*
 * Builds the EXAMINE command for a folder, runs it on the session's connection and folds the
 * untagged responses into a MailboxStatus. It also gathers the atoms of CAPABILITY responses into
 * a set, and combines both commands into one connection check. The two commands treat unexpected
 * responses differently: EXAMINE fails on several response types, while CAPABILITY skips whatever
 * is not a capability response. Failures travel up as user text in a Result, and the first one
 * ends the work.
 */
#include "integrations/mail_protocol/mailbox.h"

#include "platform/log/log.h"

namespace vurn::integrations::mail_protocol {

namespace {

constexpr std::string_view kExamineStage = "只读打开邮箱";
constexpr std::string_view kCapabilityStage = "查询服务器能力";
constexpr const char* kExamineUnparsableText = "IMAP 只读打开邮箱：无法解析服务器响应";
constexpr const char* kExamineByeText = "IMAP 只读打开邮箱：服务器关闭了连接";
constexpr const char* kExamineIncompatibleText = "IMAP 只读打开邮箱：收到不兼容的服务器响应";

// A character below U+0020 or in U+007F..U+009F (C1 controls in UTF-8 are
// C2 80..C2 9F).
bool has_control(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+00BF share the lead byte C2, so the second byte decides: C2 85 is refused, while
    // C2 A0, the no-break space, passes. The bound check keeps a C2 in last place from reading
    // past the end.
    if (c == 0xc2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

// Opens one level of lists, so a list of two strings and the same two strings side by side give
// the same result. Values for which nstring yields nothing are dropped.
std::vector<std::string> value_atoms(const std::vector<ImapValue>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (v.kind == ImapValue::Kind::list) {
      for (const auto& item : v.items) {
        if (auto text = item.nstring()) out.emplace_back(*text);
      }
    } else if (auto text = v.nstring()) {
      out.emplace_back(*text);
    }
  }
  return out;
}

std::optional<std::uint32_t> first_number(const std::vector<ImapValue>& values) {
  return values.empty() ? std::nullopt : values.front().number();
}

}  // namespace

Result<std::string> examine_command(std::string_view folder) {
  // Control characters are refused before quoting, because a CR or LF in the name would end the
  // IMAP command line early. imap_quote may refuse further names, which get the same text.
  if (folder.empty() || has_control(folder)) return fail(kFolderNameInvalidText);
  auto quoted = imap_quote(folder);
  if (!quoted) return fail(kFolderNameInvalidText);
  return "EXAMINE " + *quoted;
}

Result<MailboxStatus> imap_examine(ImapSession& session, std::string_view folder) {
  return run_imap_stage(kExamineStage, [&]() -> Result<MailboxStatus> {
    auto command = examine_command(folder);
    if (!command) return std::unexpected(command.error());
    auto done = session.connection().run(*command);
    if (!done) return fail(imap_error_text(kExamineStage, done.error()));
    MailboxStatus status;
    // Responses are applied in the order received: a repeated count or UID value replaces the
    // earlier one, while flags are appended.
    for (const RawResponse& raw : done->untagged) {
      auto parsed = parse_response(raw);
      if (!parsed) return fail(kExamineUnparsableText);
      const Response& r = *parsed;
      switch (r.type) {
        case ResponseType::status:
          switch (r.status) {
            case StatusWord::ok:
              // An OK whose code matches none of these is ignored. A matching code without a
              // leading number leaves its field as it was.
              if (r.code == "UIDVALIDITY") {
                if (auto n = first_number(r.code_values)) status.uid_validity = *n;
              } else if (r.code == "UIDNEXT") {
                if (auto n = first_number(r.code_values)) status.uid_next = *n;
              } else if (r.code == "UNSEEN") {
                if (auto n = first_number(r.code_values)) status.unseen = *n;
              } else if (r.code == "PERMANENTFLAGS") {
                for (auto& flag : value_atoms(r.code_values)) status.permanent_flags.push_back(std::move(flag));
              }
              break;
            case StatusWord::no:
            case StatusWord::bad:
              // Only a fixed text is logged, which keeps the server's wording out of the log.
              platform::log(platform::LogLevel::warn, kImapLogTarget,
                            "IMAP_EXAMINE_WARNING untagged status; server text redacted");
              break;
            case StatusWord::bye:
              return fail(kExamineByeText);
            case StatusWord::preauth:
              return fail(kExamineIncompatibleText);
          }
          break;
        case ResponseType::exists:
          status.exists = r.number;
          break;
        case ResponseType::recent:
          status.recent = r.number;
          break;
        case ResponseType::flags:
          for (const auto& flag : r.atoms) status.flags.push_back(flag);
          break;
        // Accepted without touching the status; an expunge does not lower `exists`.
        case ResponseType::expunge:
        case ResponseType::mailbox_data:
        case ResponseType::search:
          break;
        case ResponseType::capability:
        case ResponseType::fetch:
        case ResponseType::continuation:
        case ResponseType::other:
          return fail(kExamineIncompatibleText);
      }
    }
    return status;
  });
}

Result<Capabilities> imap_capabilities(ImapSession& session) {
  auto done = session.connection().run("CAPABILITY");
  if (!done) return fail(imap_error_text(kCapabilityStage, done.error()));
  Capabilities out;
  for (const RawResponse& raw : done->untagged) {
    auto parsed = parse_response(raw);
    if (!parsed) return fail(imap_error_text(kCapabilityStage, parsed.error()));
    // Other types are passed over, but they have already had to parse, so one unreadable response
    // fails the query. Atoms of several capability responses merge into one set.
    if (parsed->type != ResponseType::capability) continue;
    for (const auto& atom : parsed->atoms) out.insert(atom);
  }
  return out;
}

Result<std::string> imap_verify_read_only(std::string_view stage, const domain::model::MailConfig& config,
                                          ImapSession& session) {
  return run_imap_stage(stage, [&]() -> Result<std::string> {
    std::vector<std::string> folders = domain::model::mail_folder_list(config);
    // With no folders the loop does nothing and the capability query alone decides the outcome.
    // The first folder that fails ends the check.
    for (const auto& folder : folders) {
      if (auto status = imap_examine(session, folder); !status) return std::unexpected(status.error());
    }
    auto capabilities = imap_capabilities(session);
    if (!capabilities) return std::unexpected(capabilities.error());
    std::string text = has_idle(*capabilities) ? "只读连接验证成功，支持 IDLE" : "只读连接验证成功，使用定时轮询";
    // Every folder has passed by now, so the size is the verified count: three folders add "（已验证 3
    // 个文件夹）", a single one adds nothing.
    if (folders.size() >= 2) text += "（已验证 " + std::to_string(folders.size()) + " 个文件夹）";
    return text;
  });
}

}  // namespace vurn::integrations::mail_protocol
