#pragma once
// ConfigStore: the service's one in-memory copy of config.toml and the only
// writer of config.toml and security.json, present when the configuration
// lives in files. Shared by reference counting.
//
// Thread-safety: every operation may run on any thread. The configuration
// lock guards the document and the bytes last read or written, for the whole
// operation including its file write; the security lock serialises changes
// of security.json, which is never kept in memory. No operation holds both.
// A lock whose holder ended by an exception stays broken for good. Changes
// are made on the database thread, inside the transaction of the operation
// that causes them (config_change.h), which is what the duplicate-app check
// of save_source relies on.
//
// The out-of-sync flag is set once (a restore that could not put the file
// back) and never cleared while the process runs: from then on the writers
// of config.toml refuse; readers, restores and security changes go on.

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "domain/model/security.h"
#include "domain/model/settings.h"
#include "domain/model/source.h"
#include "storage/config/breakable_mutex.h"
#include "storage/config/config_document.h"

namespace vurn::storage {

class Environment;

inline constexpr std::string_view kConfigFileName = "config.toml";
inline constexpr std::string_view kSecurityFileName = "security.json";
inline constexpr std::string_view kFilesInitializedName = "files-initialized";

inline constexpr std::size_t kConfigFileBound = 8u * 1024 * 1024;
inline constexpr std::size_t kSecurityFileBound = 1024u * 1024;
inline constexpr std::size_t kFilesInitializedBound = 16;
inline constexpr std::string_view kFilesInitializedContent = "1\n";

inline constexpr const char* kConfigUnavailableText = "配置状态不可用";
inline constexpr const char* kConfigOutOfSyncText = "配置与运行索引尚未同步，请重新启动后检查";
inline constexpr const char* kDuplicateNotificationAppText = "此通知应用已添加；未重复保存";
inline constexpr const char* kMigratedFilesMissingText =
    "已迁移的配置或保护文件缺失；未从旧数据库重建，请恢复备份";
inline constexpr const char* kSourcesMissingText =
    "已有 config.toml 未包含 sources，但旧数据库有来源；请先备份并明确保留哪份配置";
inline constexpr const char* kProtectionMissingText = "保护配置缺失";
inline constexpr const char* kHistoryProtectionMissingText = "历史保护配置缺失";
inline constexpr const char* kProtectionSavingText = "保护配置正在保存";
inline constexpr const char* kHistoryProtectionSavingText = "历史保护配置正在保存";
inline constexpr const char* kCannotEncodeProtectionText = "无法编码保护配置";

// What the database holds, for the first start with file configuration.
struct StoredConfiguration {
  domain::model::Settings settings;
  std::vector<domain::model::Source> sources;  // in id order
  std::optional<std::string> history_password_hash;
  std::map<std::string, std::string> source_token_hashes;
};

// The document and the file's bytes at one moment, to put back later.
struct ConfigRestorePoint {
  Document document;
  std::string disk_text;
};

// security.json before and after one change.
struct SecurityRestorePoint {
  std::string before;
  std::string written;
};

class ConfigStore {
 public:
  // Creates the data directory, reads the three files, creates the missing
  // ones from `stored` on a first start (the marker last), and migrates the
  // document once. Reads revision.key, creating it when missing. Files
  // written before a failure stay.
  static Result<std::shared_ptr<ConfigStore>> load(std::string_view data_dir, StoredConfiguration stored,
                                                   std::shared_ptr<Environment> environment);

  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Also the way to read the current settings and sources.
  Result<ConfigRestorePoint> snapshot() const;
  // Writes the point's bytes back; a failed write sets the out-of-sync flag.
  Result<void> restore(const ConfigRestorePoint& point);

  Result<void> save_settings(const domain::model::Settings& settings, bool clear_theme_pending);
  // Normalises the source's credential references; the source as saved.
  Result<domain::model::Source> save_source(const domain::model::Source& source);
  // Replaces or appends each source as given, without normalising.
  Result<void> save_sources(const std::vector<domain::model::Source>& sources);
  Result<void> remove_source(std::string_view id);

  // False when the configuration lock is broken.
  bool client_theme_pending() const;
  bool is_out_of_sync() const { return out_of_sync_.load(); }
  // For callers whose undo failed outside the store.
  void mark_out_of_sync() { out_of_sync_.store(true); }

  const std::shared_ptr<Environment>& environment() const { return environment_; }
  // The text of revision.key; secret: never logged or shown.
  const std::string& revision_key() const { return revision_key_; }
  const std::string& data_dir() const { return data_dir_; }

  // security.json's source token hashes, read from the file.
  Result<std::map<std::string, std::string>> security() const;
  Result<void> set_history_protection(std::string_view hash);
  // Sets (or replaces) one source's token hash; the undo of the change.
  Result<SecurityRestorePoint> set_source_token_hash(std::string_view source_id, std::string_view hash);
  // Writes the earlier bytes back, refused when the file changed since.
  Result<void> restore_security(const SecurityRestorePoint& point);

 private:
  struct Locked {
    Document document;
    std::string disk_text;
  };
  struct SecurityFile {
    std::string bytes;
    domain::model::Security record;
  };

  ConfigStore(std::string data_dir, std::shared_ptr<Environment> environment, Document document,
              std::string disk_text);

  std::string file(std::string_view name) const;
  // Runs `change` on a copy of the document and, once it is written, keeps it.
  template <class Change>
  Result<void> write_changed(Change&& change);
  Result<SecurityFile> read_security_file(const char* missing_text) const;
  // The text written.
  Result<std::string> write_security(const domain::model::Security& record, const std::string& expected);

  const std::string data_dir_;
  const std::shared_ptr<Environment> environment_;
  mutable BreakableMutex config_lock_;
  Locked locked_;  // guarded by config_lock_
  BreakableMutex security_lock_;
  std::atomic<bool> out_of_sync_{false};
  std::string revision_key_;  // set once by load

  friend Result<std::optional<std::string>> read_security(const ConfigStore& store);
};

// security.json's history password hash, read from the file; none when no
// password is set.
Result<std::optional<std::string>> read_security(const ConfigStore& store);

}  // namespace vurn::storage
