#pragma once
// Hands back the resident pages of the read-only segments of the program and
// of every library it has loaded (code, constant tables, unwind tables).
// Start-up runs much code once that an idle process never runs again; the
// pages stay in the page cache, and a later touch maps them again without a
// read. Writable segments, and so the relocated tables, are never touched.
// Safe from any thread; costs about a millisecond.

namespace vurn::platform {

// The number of segments handed back.
int release_read_only_pages();

}  // namespace vurn::platform
