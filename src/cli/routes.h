#pragma once
// The console program's route table: a family and an action name one
// control method, some with preset params; plus the `call METHOD` and
// `actions` forms. Resolution never contacts the service. Pure functions.

#include <span>
#include <string>
#include <string_view>

#include "domain/error.h"
#include "domain/json/value.h"

namespace vurn::cli_routes {

namespace json = domain::json;

struct CliRoute {
  std::string_view family;
  std::string_view action;
  // A control method, or one of the streaming methods the console runs itself.
  std::string_view method;
  std::string_view preset;  // a JSON object text
};

// The rows in their order: lookup takes the first match, the usage text
// lists them so.
std::span<const CliRoute> route_table();

struct Resolved {
  std::string method;
  json::Value params;
};

Result<Resolved> resolve(std::span<const std::string> words, json::Value params);

// A command of a message (`playback replay`, `messages handled`, …) names its
// message by `id`; without one it is refused here with what it needs, before
// the service is asked. `call` forms are sent as given.
Result<void> check_needed_params(std::span<const std::string> words, const Resolved& resolved);

// JSON value equality with numbers compared by value.
bool same_json(const json::Value& a, const json::Value& b);

}  // namespace vurn::cli_routes
