#pragma once
// The service core's start-up run once, offline, on a stopped data
// directory: no workers and no control endpoint. It proves that no executor
// runs (it holds "instance.lock" to the end), takes an offline backup,
// opens and migrates the database with its replay fence and start-up
// sweeps, checks that every row of the recovery ledger survived, and
// records the receipt "ready" with the database's identity. A failure
// leaves the receipt "preparing", which the start-up storage check refuses.

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "domain/error.h"
#include "domain/json/record.h"

namespace vurn::app::core {

inline constexpr const char* kPreparationWhileRunningText =
    "Executor is running; stop it before installation preparation";

struct PreparationReport {
  std::string phase;
  std::string database_id;
  std::string backup;
  std::uint64_t preserved_rows = 0;
  std::uint64_t durable_revision = 0;
  bool workers_started = false;
};

boost::asio::awaitable<Result<PreparationReport>> prepare_installation(std::filesystem::path data_dir);

// The first start of a new data directory: its database is created, its
// environment document checked (a plaintext ".env" alone is refused) and
// the stored settings, configuration and sources loaded as the service's
// start-up loads them; then the database is shut down.
boost::asio::awaitable<Result<void>> initialize_new_dataset(std::filesystem::path data_dir);

}  // namespace vurn::app::core

template <>
struct vurn::domain::json::Record<vurn::app::core::PreparationReport> : RecordDefaults {
  using T = vurn::app::core::PreparationReport;
  static constexpr std::string_view name = "PreparationReport";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      field("phase", &T::phase),
      field("database_id", &T::database_id),
      field("backup", &T::backup),
      field("preserved_rows", &T::preserved_rows),
      field("durable_revision", &T::durable_revision),
      field("workers_started", &T::workers_started),
  };
};
