/*
 * Admits a request in two steps: it checks the token and the rate limits, then takes a permit and
 * runs the rest of the chain on a strand of its own. local_api_auth sets the deadline and the
 * source that later code relies on and calls the capacity stage through `next`. That stage spawns
 * local_api_request_task and waits on a oneshot for the answer. Both stages work on the limiters
 * and semaphores of one shared ApiState.
 */
#include "integrations/api/request_gate.h"

#include "domain/operation/fingerprint.h"
#include "runtime/timer.h"
#include "storage/database/database.h"
#include "storage/stores/sources/reads.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <expected>
#include <string_view>
#include <utility>

namespace vurn::integrations::api {

namespace {

// Visible ASCII and tab, the bytes a header value may be read as text with.
bool is_header_text(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // DEL (0x7F) and the bytes from 0x80 up, such as those of a UTF-8 "é", fall outside.
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

// Also true for empty text, so a header of just "Bearer " is answered as an invalid token, not as
// a missing one.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The source the token admits, or none. While the kept sources cannot
// answer (a source row changed), the requests that meet them so wait for
// one read, which keeps them again: a flood of wrong tokens costs the
// database one read per change, not one per request.
boost::asio::awaitable<std::optional<domain::model::Source>> webhook_source(ApiState& state, std::string_view token) {
  const storage::Database& db = state.core->database();
  std::string digest = domain::operation::sha256_hex(token);
  // Three layers: the outer is empty when the kept sources cannot answer, the middle carries a
  // failed lookup, and the inner is empty when no source has this token.
  auto found = storage::db_sources::kept_source_by_token_hash(db, digest);
  if (!found) {
    // Held until this block ends, so the next waiter goes on only after the read has finished.
    // Taking it after the call would let the reads overlap.
    auto one_read = co_await state.token_reads.acquire();
    found = co_await storage::db_sources::source_by_token_hash(db, std::move(digest));
  }
  // A failed lookup, an unknown token, a disabled source and a source of another kind all end as
  // none, so the caller cannot tell them apart.
  if (!*found || !**found) co_return std::nullopt;
  if (!(**found)->enabled || (**found)->kind != domain::model::SourceKind::webhook) co_return std::nullopt;
  co_return std::move(***found);
}

// The source the request's bearer token admits, or the refusal's text.
boost::asio::awaitable<Result<domain::model::Source>> authorized_source(ApiState& state, const ApiRequest& request) {
  constexpr std::string_view kPrefix = "Bearer ";
  auto authorization = request.header("authorization");
  // The prefix test must come before the subtraction, which is unsigned and would wrap for a
  // header shorter than the prefix. "Bearer " is 7 bytes, so a header of up to 263 bytes passes.
  // The match is case-sensitive.
  if (!authorization || !is_header_text(*authorization) || !authorization->starts_with(kPrefix) ||
      authorization->size() - kPrefix.size() > kMaxTokenBytes) {
    co_return fail(kTokenRequiredText);
  }
  const std::string_view token = authorization->substr(kPrefix.size());
  if (is_blank(token)) co_return fail(kInvalidTokenText);
  auto source = co_await webhook_source(state, token);
  if (!source) co_return fail(kInvalidTokenText);
  co_return std::move(*source);
}

// The authorised request's source, or the refusal.
boost::asio::awaitable<std::expected<domain::model::Source, Response>> authorize(ApiState& state,
                                                                               const ApiRequest& request) {
  using Refusal = std::unexpected<Response>;
  // Answered before the token lookup and both limiters, so such a request is counted in neither
  // table.
  if (request.header("origin")) co_return Refusal(api_error_reply(Status::forbidden, kOriginText));
  // Requests without a peer address all share the key "ip:local".
  const std::string address_key = "ip:" + request.peer_ip.value_or("local");
  auto source = co_await authorized_source(state, request);
  if (!source) {
    // Only failed tokens are counted here; past the limit the answer changes from 401 to 429.
    if (!co_await state.refused.allow(address_key, kAddressLimit)) {
      co_return Refusal(api_error_reply(Status::too_many_requests, kAddressLimitText));
    }
    co_return Refusal(api_error_reply(Status::unauthorized, source.error().message()));
  }
  // The address is asked first, so a request refused for its address never reaches the source's
  // count. The "ip:" and "source:" prefixes keep the two kinds of key apart in this one table.
  if (!co_await state.limiter.allow(address_key, kAddressLimit)) {
    co_return Refusal(api_error_reply(Status::too_many_requests, kAddressLimitText));
  }
  if (!co_await state.limiter.allow("source:" + source->id, kSourceLimit)) {
    co_return Refusal(api_error_reply(Status::too_many_requests, kSourceLimitText));
  }
  co_return std::move(*source);
}

}  // namespace

boost::asio::awaitable<Response> local_api_auth(std::shared_ptr<ApiState> state, ApiRequest request,
                                                ApiHandler next) {
  using namespace boost::asio::experimental::awaitable_operators;
  if (state->core->stopping()) co_return unavailable_reply(kStoppingText);
  const auto deadline = std::chrono::steady_clock::now() + state->request_timeout;
  // Stored in the request so that the capacity stage goes on with the same clock instead of
  // starting a new one.
  request.deadline = deadline;
  // Before any permit is taken: a caller without the token holds none.
  auto outcome = co_await (authorize(*state, request) || runtime::sleep_until(deadline));
  // Index 1 means the sleep won and authorize was cancelled. authorize borrows `request`, so it
  // may be moved from only after this race is over.
  if (outcome.index() == 1) co_return api_error_reply(Status::request_timeout, kTimedOutText);
  auto& admitted = std::get<0>(outcome);
  if (!admitted) co_return std::move(admitted.error());
  request.source = std::move(*admitted);
  co_return co_await next(std::move(request));
}

boost::asio::awaitable<Response> local_api_capacity(std::shared_ptr<ApiState> state, ApiRequest request,
                                                    ApiHandler next) {
  if (state->core->stopping()) co_return unavailable_reply(kStoppingText);
  // Does not wait: with no permit free the request is refused at once rather than queued.
  auto permit = state->capacity.try_acquire();
  if (!permit) co_return api_error_reply(Status::too_many_requests, kCapacityText);
  const auto deadline = request.deadline.value_or(std::chrono::steady_clock::now() + state->request_timeout);
  auto [sender, receiver] = runtime::oneshot<Response>();
  // The task is detached, so it does not end with this coroutine. The permit moves into it and
  // stays taken for as long as the handler may still be working.
  boost::asio::co_spawn(boost::asio::make_strand(state->core->runtime_executor()),
                        local_api_request_task(std::move(request), std::move(next), std::move(*permit),
                                               std::move(sender), deadline),
                        boost::asio::detached);
  auto response = co_await receiver.recv();
  if (!response) co_return unavailable_reply(kStoppingText);
  co_return std::move(*response);
}

boost::asio::awaitable<void> local_api_request_task(ApiRequest request, ApiHandler next, runtime::LockGuard permit,
                                                    runtime::OneshotSender<Response> reply,
                                                    std::chrono::steady_clock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto chain = next(std::move(request));
  auto timer = runtime::sleep_until(deadline);
  // Index 0 is the chain's own answer; otherwise the deadline came first and the chain was
  // cancelled. The deadline is a point in time, so what the token check used up is already taken
  // off.
  auto outcome = co_await (std::move(chain) || std::move(timer));
  if (outcome.index() == 0) {
    reply.send(std::move(std::get<0>(outcome)));
  } else {
    reply.send(api_error_reply(Status::request_timeout, kTimedOutText));
  }
  // The permit goes back only once the response has been handed on.
  permit.unlock();
}

Result<std::optional<std::string>> parse_idempotency_key(const ApiRequest& request) {
  auto value = request.header("idempotency-key");
  // An absent header is a success without a key, while a header that is present but empty is
  // refused.
  if (!value) return std::optional<std::string>();
  if (value->empty()) return fail(kKeyLengthText);
  // The bytes are checked before the upper length, so a 300-byte key containing "é" gets the
  // invalid-key text, not the length text. A single space passes.
  if (!is_header_text(*value)) return fail(kInvalidKeyText);
  if (value->size() > kMaxIdempotencyKeyBytes) return fail(kKeyLengthText);
  return std::optional<std::string>(std::string(*value));
}

}  // namespace vurn::integrations::api
