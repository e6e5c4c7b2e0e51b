/*
 * Holds one process-wide string behind a mutex: the first absolute path stored stays, and readers
 * get copies taken under the lock.
 */
#include "service/service_paths.h"

#include <mutex>
#include <optional>

namespace vurn::service {
namespace {

std::mutex g_mutex;
std::optional<std::string> g_data_dir;

}  // namespace

Result<void> init_service_paths(std::string_view data_dir) {
  // Only the leading slash is checked; a refused path leaves the value unset.
  if (!data_dir.starts_with('/')) return fail("Service data path must be absolute");
  std::lock_guard lock(g_mutex);
  if (g_data_dir) return fail("Service paths already initialized");
  g_data_dir = std::string(data_dir);
  return {};
}

Result<std::string> service_paths() {
  std::lock_guard lock(g_mutex);
  if (!g_data_dir) return fail("Explicit Service data directory is not initialized");
  return *g_data_dir;
}

}  // namespace vurn::service
