#pragma once
// DbJob: one unit of work for the database thread: called exactly once with
// the thread's open connection, then freed. A job owns everything it needs
// (its arguments, what it took from the Database handle, its reply sender)
// and delivers its result itself.

#include <functional>

namespace vurn::storage {

namespace sqlite {
class Connection;
}

using DbJob = std::move_only_function<void(sqlite::Connection&)>;

}  // namespace vurn::storage
