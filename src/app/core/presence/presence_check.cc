/*
 * Runs one face identity operation on a blocking thread and folds its outcome into the presence
 * state. The state is locked twice: first to begin a verification and note its generation, token
 * and counters, then after the camera work to compare them with the current values. The lock is
 * free in between, so other code can change the state, and such a change keeps the outcome from
 * being applied. Playback, backlog and the return event are handled after the second lock is
 * released, from flags set under it.
 */
#include "app/core/presence/presence_check.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "app/core/presence/presence_intent.h"
#include "app/history/history_guard.h"
#include "app/playback/job_actions.h"
#include "app/playback/player_actions.h"
#include "domain/json/record.h"
#include "platform/face/identity_operation.h"
#include "runtime/blocking.h"
#include "storage/stores/meta/service_markers.h"

namespace vurn::app::core {
namespace {

namespace json = domain::json;
namespace face = platform::face;

constexpr const char* kTaskFailedText = "Background task failed";
constexpr double kInfinite = std::numeric_limits<double>::infinity();

// "idle_seconds" as floating seconds, or none when missing or no number.
std::optional<double> idle_of(const json::Value& state) {
  const json::Value* v = state.find("idle_seconds");
  if (v == nullptr || !v->is_number()) return std::nullopt;
  switch (v->kind()) {
    case json::Value::Kind::kUnsigned: return static_cast<double>(v->as_unsigned());
    case json::Value::Kind::kSigned: return static_cast<double>(v->as_signed());
    default: return v->as_float();
  }
}

// Rejects NaN, infinity and negative values. The infinity that stands for a missing first reading
// fails here too, and so counts as input seen.
bool usable_idle(double idle) { return std::isfinite(idle) && idle >= 0; }

json::Value reading(const std::shared_ptr<const platform::SystemState>& system) {
  return system ? system->read() : platform::read_system_state();
}

// The caller's context is used only for the two enrolment actions, which is why the automatic
// check can pass null.
boost::asio::awaitable<Result<json::Value>> run_check(PresenceServices core, std::string action,
                                                      bool automatic, const control::RequestContext* caller,
                                                      std::shared_ptr<const platform::SystemState> system) {
  if (action == "enroll" || action == "enroll_add") {
    if (auto open = co_await history::history_unlocked(*core.delivery, core.clock(), caller); !open) co_return std::unexpected(open.error());
  }
  const auto start = core.clock().steady_now();
  const json::Value first = reading(system);
  if (platform::state_locked(first)) co_return fail(playback::kUnlockComputerText);
  const double first_idle = idle_of(first).value_or(kInfinite);

  std::uint64_t generation = 0;
  VerificationToken token;
  std::uint64_t input_count = 0;
  std::uint64_t revision = 0;
  {
    auto state = co_await core.delivery->lock();
    if (!state) co_return std::unexpected(state.error());
    if ((*state)->presence.locked) co_return fail(playback::kUnlockComputerText);
    auto begun = (*state)->begin_verification(automatic);
    if (!begun) co_return std::unexpected(begun.error());
    generation = begun->first;
    token = begun->second;
    // The counters are copied in the same locked section that begins the verification, so no
    // change can slip in between unnoticed.
    input_count = (*state)->input_activity_count;
    revision = (*state)->state_revision;
  }
  core.notify_changed();

  domain::model::Settings settings;
  // If the settings cannot be copied, the check goes on with default ones, which then supply both
  // the camera id and the idle limit used below.
  if (auto copy = co_await core.settings.copy()) settings = std::move(*copy);
  const std::string camera = settings.camera_device_id;
  // The task owns copies of all it uses, shared pointers included, so nothing it touches on the
  // other thread depends on this coroutine's locals.
  auto task = [action, resources = core.resources_dir, camera, identity = core.identity,
               embedder = core.face_embedder, token] {
    return face::run_identity_task(action, resources, camera, *identity, *embedder, token);
  };
  auto ran = co_await runtime::run_blocking(std::move(task));
  // Two failures meet here: an empty `ran` means the blocking call itself failed and gets the
  // fixed text, while an error of the face operation is already inside the moved result.
  Result<face::IdentityOutcome> result = ran ? std::move(*ran) : fail(kTaskFailedText);

  const json::Value second = reading(system);
  const auto now_instant = core.clock().steady_now();
  const double elapsed = now_instant < start ? 0.0 : std::chrono::duration<double>(now_instant - start).count();
  const std::optional<double> second_idle = idle_of(second);
  // Without input the idle time grows as fast as the clock. With 10 s idle at first and 4 s
  // elapsed, a second reading of 13.95 passes, as 14 is not above 14.05, but a reading of 2 means
  // input, as 14 is above 2.1. A missing or unusable reading counts as input, so doubt prevents
  // applying.
  const bool input_seen = !usable_idle(first_idle) || !second_idle || !usable_idle(*second_idle) ||
                          first_idle + elapsed > *second_idle + 0.1;

  bool went_away = false;
  bool returned = false;
  std::optional<std::int64_t> away_since;
  bool applied = false;
  const std::int64_t now_ms = core.clock().now_ms();
  {
    auto state = co_await core.delivery->lock();
    if (!state) co_return std::unexpected(state.error());
    DeliveryState& d = **state;
    const bool current = d.verification_generation == generation && token->load() && d.verification_token == token;
    // Only the verification that still owns the state clears the marks. One that has been
    // superseded would otherwise wipe the marks and token of its successor.
    if (current) {
      d.verifying = false;
      d.verification_automatic = false;
      d.drop_verification_token();
    }
    // An automatic check also needs the camera check to be still wanted; one that the user asked
    // for does not.
    const bool may_apply = current && (!automatic || d.camera_check_wanted) &&
                           d.input_activity_count == input_count && d.state_revision == revision &&
                           !d.presence.locked && !platform::state_locked(second);
    applied = may_apply && !input_seen;
    const auto record = [&d](const face::IdentityOutcome& o) {
      d.presence.enrolled = o.enrolled;
      d.presence.identity_samples = o.profile_count;
      d.presence.last_verification_ms = o.elapsed_ms;
    };
    // Taken before the changes below, so that the return event carries the start of the absence as
    // it stood until now.
    away_since = d.away_since;
    // A failed operation is applied too: it counts as a check that did not confirm, and only the
    // outcome's own figures are left out.
    if (applied) {
      if (result) record(*result);
      const bool confirmed = result && result->confirming();
      d.last_check_instant = now_instant;
      d.last_verified_instant = now_instant;
      d.last_verification_ok = confirmed;
      d.presence.identity_valid = confirmed;
      d.presence.identity_expires_at.reset();
      if (confirmed) {
        d.presence.last_verified_at = now_ms;
        // Compared before the state is overwritten, so a user who was already present causes no
        // return event.
        returned = d.presence.state != domain::model::UserPresence::present;
        d.presence.state = domain::model::UserPresence::present;
        d.presence_basis = "camera";
        d.presence.reason = kCameraConfirmedReason;
        if (returned) d.mark_returned(now_ms);
      } else if (d.presence.idle_seconds >= static_cast<double>(settings.idle_seconds)) {
        went_away = d.presence.state != domain::model::UserPresence::away;
        const std::string reason = result && !result->detail.empty() ? result->detail : kCameraUnavailableReason;
        d.set_presence(domain::model::UserPresence::away, reason, now_ms);
        d.relock_history();
      }
    } else if (result && !automatic && (action == "enroll" || action == "enroll_add") && result->confirming()) {
      record(*result);
    }
  }

  if (went_away) {
    core.audio.interrupt();
    if (auto finished = co_await playback::finish_playback(core.player(), kSpeakOnReturnText); !finished) {
      co_return std::unexpected(finished.error());
    }
    if (auto marked = co_await storage::db::mark_backlog_pending(core.db); !marked) {
      co_return std::unexpected(marked.error());
    }
  }
  core.notify_changed();
  if (returned) {
    json::Object payload{{"at", json::Value(now_ms)},
                         {"away_since", away_since ? json::Value(*away_since) : json::Value()}};
    co_await record_presence_intent(core.db, "presence.returned", json::Value(std::move(payload)));
  }
  // The operation's error is returned only now, after its effect on the state has been handled and
  // announced.
  if (!result) co_return std::unexpected(result.error());
  json::Value answer = json::to_value(*result);
  answer.as_object().insert_or_assign("applied", json::Value(applied));
  co_return answer;
}

}  // namespace

boost::asio::awaitable<Result<json::Value>> check_presence(PresenceServices core, std::string action,
                                                           const control::RequestContext* caller,
                                                           std::shared_ptr<const platform::SystemState> system) {
  co_return co_await run_check(std::move(core), std::move(action), false, caller, std::move(system));
}

boost::asio::awaitable<Result<json::Value>> verify_presence_with_camera(
    PresenceServices core, std::shared_ptr<const platform::SystemState> system) {
  co_return co_await run_check(std::move(core), "verify", true, nullptr, std::move(system));
}

}  // namespace vurn::app::core
