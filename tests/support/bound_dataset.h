#pragma once
// A bound development dataset: a data directory with a service database
// whose replay fence names its identity, the receipt for it, and the binding
// to a development package (package_fixture.h).

#include <filesystem>
#include <string>

#include "domain/error.h"
#include "runtime/runtime.h"
#include "storage/database/database.h"
#include "storage/database/replay_fence/replay_fence.h"
#include "support/package_fixture.h"

namespace vurn::testing {

// Makes `data_dir` (canonical, not yet existing) a dataset bound to the
// package at `package`; gives the binding written.
inline Result<domain::installation::Binding> make_bound_dataset(const std::string& data_dir,
                                                                const std::string& package) {
  namespace fence = storage::replay_fence;
  package_fs::create_directories(data_dir);
  package_fs::permissions(data_dir, package_fs::perms::owner_all);
  auto runtime = runtime::Runtime::start(1);
  if (!runtime) return fail("Cannot start a runtime");
  auto db = storage::Database::open(data_dir);
  if (!db) return std::unexpected(db.error());
  auto install = [data_dir](storage::sqlite::Connection& c) -> Result<std::string> {
    if (auto ok = fence::install_replay_fence(c); !ok) return std::unexpected(ok.error());
    fence::ReplayFenceState first(data_dir);
    if (auto ok = fence::advance_replay_fence(first, c); !ok) return std::unexpected(ok.error());
    auto watermark = fence::read_database_watermark(c);
    if (!watermark) return std::unexpected(watermark.error());
    return watermark->database_id;
  };
  auto id = (*runtime)->block_on(db->call(install));
  (void)(*runtime)->block_on(storage::Database::shutdown(std::move(*db)));
  if (!id) return std::unexpected(id.error());
  domain::installation::Binding binding = development_binding(data_dir, package, *id);
  write_binding_records(binding);
  return binding;
}

}  // namespace vurn::testing
