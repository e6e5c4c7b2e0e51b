#pragma once
// ForwardRequest: the one control request a forwarded page command hands to
// gui_client::request, built from the page's arguments with no I/O.
// ForwardCommand ties a command name to its builder and its body; each
// command group lists its commands in one table.
//
// RequestBuilder decodes the arguments in table order and keeps the first
// failure, so a builder reads like its row:
//
//   return RequestBuilder()
//       .member("id", args.text("id"))
//       .revision(args.optional_unsigned_integer("revision"))
//       .build("delete_source");

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/commands.h"
#include "desktop/commands/arguments.h"
#include "domain/json/record.h"
#include "domain/json/value.h"

namespace vurn::desktop::commands {

struct ForwardRequest {
  std::string method;  // the name given to gui_client::request
  json::Value params;
  std::optional<std::uint64_t> expected_revision;  // the explicit one, where the row names it

  friend bool operator==(const ForwardRequest&, const ForwardRequest&) = default;
};

using BuildRequest = Result<ForwardRequest> (*)(const CommandArgs&);

struct ForwardCommand {
  std::string_view name;
  BuildRequest build;
  CommandBody body;
};

namespace detail {

template <class T>
json::Value to_param(T v) {
  if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    json::Array a;
    a.reserve(v.size());
    for (auto& s : v) a.emplace_back(std::move(s));
    return json::Value(std::move(a));
  } else if constexpr (json::RecordType<T>) {
    return json::to_value(v);
  } else {
    return json::Value(std::move(v));
  }
}

template <class T>
json::Value to_param(std::optional<T> v) {
  if (!v) return json::Value();
  return to_param(std::move(*v));
}

}  // namespace detail

class RequestBuilder {
 public:
  // A params member from an argument; an absent optional one is null.
  template <class T>
  RequestBuilder& member(std::string_view key, Result<T> arg) {
    if (!error_) {
      if (!arg) {
        error_ = arg.error();
      } else {
        params_.insert_or_assign(std::string(key), detail::to_param(std::move(*arg)));
      }
    }
    return *this;
  }

  // A params member left out when the optional argument is absent.
  template <class T>
  RequestBuilder& member_if_given(std::string_view key, Result<std::optional<T>> arg) {
    if (!error_) {
      if (!arg) {
        error_ = arg.error();
      } else if (*arg) {
        params_.insert_or_assign(std::string(key), detail::to_param(std::move(**arg)));
      }
    }
    return *this;
  }

  // An argument that travels as the request's expected revision.
  RequestBuilder& revision(Result<std::optional<std::uint64_t>> arg) {
    if (!error_) {
      if (!arg) error_ = arg.error(); else expected_ = *arg;
    }
    return *this;
  }
  RequestBuilder& revision(Result<std::uint64_t> arg) {
    if (!error_) {
      if (!arg) error_ = arg.error(); else expected_ = *arg;
    }
    return *this;
  }

  // The request with the params object built so far.
  Result<ForwardRequest> build(std::string_view method) {
    if (error_) return std::unexpected(*error_);
    return ForwardRequest{std::string(method), json::Value(std::move(params_)), expected_};
  }

 private:
  json::Object params_;
  std::optional<std::uint64_t> expected_;
  std::optional<Error> error_;
};

// The body of a forwarded command: its request, sent once through
// gui_client::request, the answer handed on unchanged.
boost::asio::awaitable<CommandAnswer> send(CommandContext context, Result<ForwardRequest> request);

template <BuildRequest Build>
boost::asio::awaitable<CommandAnswer> forward(CommandContext context, CommandArgs args) {
  return send(std::move(context), Build(args));
}

template <BuildRequest Build>
constexpr ForwardCommand forwarded(std::string_view name) {
  return ForwardCommand{name, Build, &forward<Build>};
}

// The forwarded commands of each group.
std::span<const ForwardCommand> core_commands();
std::span<const ForwardCommand> message_commands();
std::span<const ForwardCommand> settings_commands();
std::span<const ForwardCommand> mail_commands();
std::span<const ForwardCommand> camera_commands();
std::span<const ForwardCommand> source_commands();
std::span<const ForwardCommand> secret_commands();
std::span<const ForwardCommand> reminder_commands();
std::span<const ForwardCommand> automation_commands();

// The forwarded command of that exact name across the groups, or nullptr.
const ForwardCommand* find_forward_command(std::string_view name);

}  // namespace vurn::desktop::commands
