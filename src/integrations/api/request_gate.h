#pragma once
// The two stages every local API request passes before its route:
// authorization (no browser origin, the bearer token of an enabled webhook
// source, per-address and per-source rate limits) and then capacity (64
// authorised requests in progress, each in a detached task of its own).
// Both refuse at once while the service stops, and one time-out spans the
// token check, the body and the handler. A request whose token fails never
// takes a permit, and is limited per address in a table of its own, so that
// a caller without the token can neither flood nor use up the permits or
// the budget of the address's authorised clients. Also the reader of the
// "Idempotency-Key" header.

#include "domain/error.h"
#include "integrations/api/api_core.h"
#include "integrations/api/api_reply.h"
#include "integrations/api/rate_limiter.h"
#include "runtime/lock_guard.h"
#include "runtime/oneshot.h"
#include "runtime/semaphore.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vurn::integrations::api {

inline constexpr std::size_t kRequestPermits = 64;
inline constexpr std::size_t kAddressLimit = 180;
inline constexpr std::size_t kSourceLimit = 120;
inline constexpr std::size_t kMaxTokenBytes = 256;
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 200;
inline constexpr std::chrono::seconds kRequestTimeout{15};

inline constexpr const char* kStoppingText = "Service is stopping";
inline constexpr const char* kCapacityText = "Request capacity reached";
inline constexpr const char* kTimedOutText = "Request timed out";
inline constexpr const char* kOriginText = "Browser-origin requests are not enabled";
inline constexpr const char* kAddressLimitText = "Request limit exceeded";
inline constexpr const char* kTokenRequiredText = "Bearer token required";
inline constexpr const char* kInvalidTokenText = "Invalid or disabled source token";
inline constexpr const char* kSourceLimitText = "Source request limit exceeded";
inline constexpr const char* kKeyLengthText = "Idempotency-Key must contain 1 to 200 bytes";
inline constexpr const char* kInvalidKeyText = "Invalid Idempotency-Key";

// What every stage and handler of one server run shares; a rebind makes a
// new one, so counters and permits start afresh.
struct ApiState {
  ApiState(std::shared_ptr<LocalApiCore> core, std::chrono::steady_clock::duration request_timeout = kRequestTimeout)
      : core(std::move(core)), request_timeout(request_timeout) {}

  std::shared_ptr<LocalApiCore> core;
  // Requests with a valid token, by address and by source.
  ApiRateLimiter limiter;
  // Requests whose token failed, by address.
  ApiRateLimiter refused;
  // Held by authorised requests only.
  runtime::Semaphore capacity{kRequestPermits};
  // One token read of the database at a time, while the kept sources cannot
  // answer; the requests behind it are answered from what it kept.
  runtime::Semaphore token_reads{1};
  std::chrono::steady_clock::duration request_timeout;
};

// The rest of a request's chain.
using ApiHandler = std::function<boost::asio::awaitable<Response>(ApiRequest)>;

// The first stage: sets the request's deadline and hands an authorised
// request, its source attached, to `next` (the capacity stage).
boost::asio::awaitable<Response> local_api_auth(std::shared_ptr<ApiState> state, ApiRequest request,
                                                ApiHandler next);
// Runs `next` in a detached task holding one permit, until the request's
// deadline (the state's time-out from now when it has none).
boost::asio::awaitable<Response> local_api_capacity(std::shared_ptr<ApiState> state, ApiRequest request,
                                                    ApiHandler next);
// The detached task that runs the chain until `deadline`, answers over
// `reply` and then gives the permit back.
boost::asio::awaitable<void> local_api_request_task(ApiRequest request, ApiHandler next, runtime::LockGuard permit,
                                                    runtime::OneshotSender<Response> reply,
                                                    std::chrono::steady_clock::time_point deadline);

// No key, the key exactly as sent, or the refusal text.
Result<std::optional<std::string>> parse_idempotency_key(const ApiRequest& request);

}  // namespace vurn::integrations::api
