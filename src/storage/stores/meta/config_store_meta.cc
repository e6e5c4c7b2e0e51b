#include "storage/stores/meta/config_store_meta.h"

#include "storage/config/config_store.h"
#include "storage/database/database.h"

#include <utility>

namespace vurn::storage::db {
namespace {

class ConfigStoreMeta final : public MetaConfig {
 public:
  explicit ConfigStoreMeta(std::shared_ptr<ConfigStore> store) : store_(std::move(store)) {}

  Result<std::optional<std::string>> history_password_hash() override { return read_security(*store_); }
  Result<void> set_history_protection(std::string_view hash) override {
    return store_->set_history_protection(hash);
  }
  Result<domain::model::Settings> settings() override {
    auto snapshot = store_->snapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    return std::move(snapshot->document.settings);
  }

 private:
  std::shared_ptr<ConfigStore> store_;
};

}  // namespace

std::shared_ptr<MetaConfig> config_store_meta(std::shared_ptr<ConfigStore> store) {
  if (!store) return nullptr;
  return std::make_shared<ConfigStoreMeta>(std::move(store));
}

std::shared_ptr<MetaConfig> config_store_meta_of(const Database& db) { return config_store_meta(db.config_store()); }

}  // namespace vurn::storage::db
