#include "storage/stores/automation/records.h"

#include "domain/json/record.h"
#include "storage/database/database.h"
#include "storage/database/query_json_rows.h"

namespace vurn::storage::db_automation {

namespace json = domain::json;
using domain::model::AutomationRule;
using domain::model::AutomationRun;

Result<std::vector<AutomationRule>> read_automations(sqlite::Connection& connection) {
  return query_json_rows(connection, "SELECT data FROM automations ORDER BY id",
                         [](std::string_view text) { return json::from_text<AutomationRule>(text); });
}

boost::asio::awaitable<Result<std::vector<AutomationRule>>> list_automations(const Database& db) {
  co_return co_await db.call([](sqlite::Connection& connection) { return read_automations(connection); });
}

boost::asio::awaitable<Result<AutomationRun>> get_automation_run(const Database& db, std::string id) {
  auto body = [id = std::move(id)](sqlite::Connection& connection) -> Result<AutomationRun> {
    auto data = connection.query_row<std::string>("SELECT data FROM automation_runs WHERE id=?1", id);
    if (!data) return std::unexpected(data.error());
    return json::from_text<AutomationRun>(*data);
  };
  co_return co_await db.call(std::move(body));
}

}  // namespace vurn::storage::db_automation
