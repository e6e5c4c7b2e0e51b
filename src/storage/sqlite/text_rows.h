#pragma once
// Reading one text column of every row of a statement without parameters.

#include <string>
#include <string_view>
#include <vector>

#include "domain/error.h"
#include "storage/sqlite/connection.h"

namespace vurn::storage::sqlite {

// The text in `column` of each row, in row order; the first error ends it.
Result<std::vector<std::string>> query_texts(Connection& connection, std::string_view sql, int column = 0);

}  // namespace vurn::storage::sqlite
