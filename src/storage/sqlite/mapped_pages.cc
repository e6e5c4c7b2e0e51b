/*
 * Replaces the "mmap" call in SQLite's default file layer once per process; every later caller
 * gets the result of that first try, a failure included.
 */
#include "storage/sqlite/mapped_pages.h"

#include <sqlite3.h>

#include "platform/files/mapped_reads.h"

namespace vurn::storage::sqlite {

namespace {

Result<void> install() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  // The version is tested before the field is read, as xSetSystemCall exists only from version 3
  // of the struct.
  if (vfs == nullptr || vfs->iVersion < 3 || vfs->xSetSystemCall == nullptr) {
    return fail("SQLite's file layer has no replaceable system calls");
  }
  if (vfs->xSetSystemCall(vfs, "mmap", platform::mmap_reading_pages_alone()) != SQLITE_OK) {
    return fail("SQLite's file layer does not map files");
  }
  return {};
}

}  // namespace

Result<void> map_pages_on_demand() {
  static const Result<void> installed = install();
  return installed;
}

}  // namespace vurn::storage::sqlite
