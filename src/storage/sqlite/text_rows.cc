/*
 * Steps a statement to its end and copies one text column of each row; an error from a step or a
 * read, which a NULL in that column also gives, drops the texts gathered so far.
 */
#include "storage/sqlite/text_rows.h"

namespace vurn::storage::sqlite {

Result<std::vector<std::string>> read_texts(Statement& statement, int column) {
  std::vector<std::string> texts;
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return texts;
    auto text = statement.get<std::string>(column);
    if (!text) return std::unexpected(text.error());
    texts.push_back(std::move(*text));
  }
}

Result<std::vector<std::string>> query_column_texts(Connection& connection, std::string_view sql, int column) {
  auto kept = connection.prepare_kept(sql);
  if (!kept) return std::unexpected(kept.error());
  // The texts are copies, so they outlast `kept`, which ends on return.
  return read_texts(**kept, column);
}

}  // namespace vurn::storage::sqlite
