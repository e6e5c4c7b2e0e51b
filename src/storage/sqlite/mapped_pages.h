#pragma once
// How SQLite maps a database file: each read of a mapped page that is not in
// memory reads that page, not the disk's read-ahead window around it. A walk
// or a search through a long history touches a few pages in each of many
// places; once the system has paged the file out (after a long idle), the
// window around every fault (several MB on some disks) read most of the file
// for one search. Installed once in SQLite's default file layer, before a
// connection maps a file; every mapping it makes after that is advised. A
// read of the whole file (the start's walk of every job) would then fault
// page by page: the service reads the file ahead, in the background
// (platform::read_ahead_in_background).

#include "domain/error.h"

namespace vurn::storage::sqlite {

Result<void> map_pages_on_demand();

}  // namespace vurn::storage::sqlite
