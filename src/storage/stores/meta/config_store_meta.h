#pragma once
// The configuration store seen as the meta operations' MetaConfig, for a
// Database handle that carries one.

#include "storage/stores/meta/meta_config.h"

#include <memory>

namespace vurn::storage {
class ConfigStore;
class Database;
}  // namespace vurn::storage

namespace vurn::storage::db {

// None when the handle runs without file configuration.
std::shared_ptr<MetaConfig> config_store_meta(std::shared_ptr<ConfigStore> store);
std::shared_ptr<MetaConfig> config_store_meta_of(const Database& db);

}  // namespace vurn::storage::db
