#pragma once
// Setting up or changing a mailbox from the mailbox editor: a draft is
// checked, its password chosen or made a new managed credential, and then
// either only tested read-only against its server, or staged as a set-up
// attempt, published as the source's draft, tested, and, when the test
// passed and nothing changed meanwhile, activated as the live source (the
// running mail connections are then restarted). Until the activation the
// source's current connection keeps working. The password leaves only
// towards the server test, the staging and the environment document.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/error.h"
#include "domain/json/record.h"
#include "domain/model/mail_config.h"
#include "domain/model/source.h"
#include "storage/database/database.h"

namespace vurn::storage {
class Environment;
}
namespace vurn::app::core {
class AppCore;
class DeliveryService;
class RefreshService;
}  // namespace vurn::app::core

namespace vurn::app::mail_setup {

inline constexpr std::string_view kMailSetupTarget = "vurn_desktop_lib::app::mail_setup";

inline constexpr const char* kNotMailEditableText = "此来源不可通过邮箱编辑器修改";
inline constexpr const char* kInvalidDraftIdText = "邮箱草稿标识无效";
inline constexpr const char* kInvalidMailConfigText = "邮箱配置无效";
inline constexpr const char* kInvalidExistingConfigText = "现有邮箱配置无效";
inline constexpr const char* kNameTooLongText = "邮箱名称最多80个字符";
inline constexpr const char* kNameRequiredText = "请填写邮箱名称或账号";
inline constexpr const char* kPasswordRequiredText = "请填写授权码或引用已配置的环境变量";
inline constexpr const char* kPasswordMissingText = "授权码未配置";
inline constexpr const char* kPasswordInvalidText = "邮箱授权码长度或格式无效";
inline constexpr const char* kCredentialReferenceInvalidText = "凭据引用无效";

inline constexpr const char* kNotPublishedText = "此草稿已被较新的保存或取消取代；原连接保持不变。";
inline constexpr const char* kSavedNotActiveText = "草稿已保存，未生效；原连接保持不变。";
inline constexpr const char* kReplacedText = "此草稿已被较新的保存取代；原连接保持不变。";
inline constexpr const char* kCredentialChangedText = "草稿已保存，但凭据在测试期间发生变化；原连接保持不变，请重试。";
inline constexpr const char* kActivationRefusedText = "连接验证成功，但草稿未生效：";
inline constexpr const char* kActivatedText = "配置已保存并通过只读验证，新的接收设置已生效。";

inline constexpr std::size_t kMaxNameChars = 80;
inline constexpr std::size_t kMaxPasswordBytes = 32768;

struct MailSetupOutcome {
  bool saved = false;
  bool activated = false;
  bool success = false;
  std::string message;
  friend bool operator==(const MailSetupOutcome&, const MailSetupOutcome&) = default;
};

// What the control request brings: its operation and the revision it
// expects for ("source", draft id).
struct MailSetupRequest {
  std::optional<std::string> operation_id;
  std::optional<std::uint64_t> expected_revision;
};

// The read-only connection test: whether it failed, and its sentence.
struct MailTestResult {
  bool failed = false;
  std::string message;
};
using MailTester =
    std::function<boost::asio::awaitable<MailTestResult>(domain::model::MailConfig config, std::string password)>;

// The core's services a save uses: the database, the environment document
// (the passwords that configurations name, a new managed one), the delivery
// and refresh services (an activation restarts the running mail
// connections), and the shared core, handed on to the credential clean-up,
// which may run again later when a credential in use is let go.
struct MailSetupServices {
  storage::Database db;
  std::shared_ptr<storage::Environment> environment;
  core::DeliveryService& delivery;
  core::RefreshService& refresh;
  std::shared_ptr<core::AppCore> core;
};

// `test` runs the connection test; empty: the real one against the server.
boost::asio::awaitable<Result<MailSetupOutcome>> save_mail_setup(MailSetupServices services,
                                                                 domain::model::Source draft, std::string password,
                                                                 bool save, MailSetupRequest request,
                                                                 MailTester test = {});

// The credential clean-up after a save; its failure is only logged.
boost::asio::awaitable<void> cleanup_mail_credentials(std::shared_ptr<core::AppCore> core);

// Releases its attempt when it ends, whatever the end of the save.
class MailSetupAttemptGuard {
 public:
  MailSetupAttemptGuard(storage::Database db, std::string id) : db_(std::move(db)), id_(std::move(id)) {}
  MailSetupAttemptGuard(const MailSetupAttemptGuard&) = delete;
  MailSetupAttemptGuard& operator=(const MailSetupAttemptGuard&) = delete;
  ~MailSetupAttemptGuard();

 private:
  storage::Database db_;
  std::string id_;
};

}  // namespace vurn::app::mail_setup

template <>
struct vurn::domain::json::Record<vurn::app::mail_setup::MailSetupOutcome> : RecordDefaults {
  using T = vurn::app::mail_setup::MailSetupOutcome;
  static constexpr std::string_view name = "MailSetupOutcome";
  static constexpr auto fields = std::tuple{
      field("saved", &T::saved),
      field("activated", &T::activated),
      field("success", &T::success),
      field("message", &T::message),
  };
};
