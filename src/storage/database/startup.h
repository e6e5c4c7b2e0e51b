#pragma once
// Opening the service database on the database thread, before it serves:
// the connection with its fixed flags and busy timeout, then the schema.

#include "domain/error.h"
#include "runtime/clock.h"
#include "storage/sqlite/connection.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace vurn::storage {

// Answers whether the desktop's user-interface language is Chinese.
using LanguageProbe = std::function<bool()>;

inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

struct StartupContext {
  std::filesystem::path path;
  // A non-empty file was at the path before opening.
  bool existing_file = false;
  LanguageProbe language_probe;  // may be empty
  // Given to the connection; the system's when empty.
  std::shared_ptr<const runtime::Clock> clock;
};

// Opens the connection and brings the file to the current layout; the first
// failure is the answer (the connection is closed then).
[[nodiscard]] Result<sqlite::Connection> open_service_database(const StartupContext& context);

// Brings the open connection to the current layout, in order: the core
// schema, the migration of an older file, the settings seed of a new one and
// the stores' own steps.
[[nodiscard]] Result<void> prepare_database(sqlite::Connection& connection, const StartupContext& context);

}  // namespace vurn::storage
