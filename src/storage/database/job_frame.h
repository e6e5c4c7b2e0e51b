#pragma once
// The frame around every database job body, on the database thread:
//   1. a job whose configuration store went out of step with the database
//      (its out-of-sync flag) is refused;
//   2. a job is refused while the fence slot's lock is broken or the
//      installed replay fence has failed (the lock is released again: it is
//      never held while a body runs);
//   3. the body runs; one that returns with its transaction still open is
//      rolled back, so the next job finds a clean connection, and answers
//      an error unless it failed already (its own error is kept);
//   4. with the slot's lock held again, the replay fence advances, whatever
//      the body's outcome; its error replaces the body's answer (the body's
//      committed changes stay).
// A body that nobody awaits runs the same checks and advance, and its
// failures are dropped.
//
// The database thread runs step 4 once for a batch of jobs (FramedJob): the
// bodies run one after another, then the fence advances once and only then
// does any of them answer, each with the advance's outcome. No answer leaves
// before a fence file that covers its changes is written.

#include <boost/asio/any_io_executor.hpp>

#include "domain/error.h"
#include "runtime/guarded.h"
#include "storage/database/discarded_result.h"
#include "storage/sqlite/connection.h"
#include "storage/sqlite/transaction.h"

#include <memory>
#include <optional>
#include <utility>

namespace vurn::storage {

namespace replay_fence {
struct ReplayFenceState;  // the installed replay fence
struct StagedFence;       // a fence write staged ahead of its advance
class WatermarkQueries;
}  // namespace replay_fence
class ConfigStore;  // the configuration store, when configuration lives in files

// Shared by every clone of one Database: empty until the start-up fence job
// installs the fence state.
using FenceSlot = runtime::Guarded<std::shared_ptr<replay_fence::ReplayFenceState>>;

inline constexpr const char* kTransactionLeftOpenText = "Database job left its transaction open; it was rolled back";
inline constexpr const char* kIndexStaleText = "配置与运行索引不一致，已停止使用旧索引；请重启后检查";
inline constexpr const char* kFenceStateUnavailableText = "Recovery required: replay checkpoint state unavailable";
inline constexpr const char* kFenceUnavailableText = "Recovery required: replay checkpoint unavailable";

// What a job takes from the handle that sent it.
struct JobContext {
  std::shared_ptr<FenceSlot> fence_slot;
  std::shared_ptr<ConfigStore> config_store;  // absent without file configuration
};

// Before the body: an error here is the job's answer and the body does not run.
[[nodiscard]] Result<void> job_frame_enter(sqlite::Connection& connection, const JobContext& context);
// Steps 1 and 2 alone: whether a job of `context` would be let in now.
[[nodiscard]] Result<void> job_frame_check(const JobContext& context);
// After the body, whatever its outcome: an error here replaces the body's answer.
[[nodiscard]] Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context);
[[nodiscard]] Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context,
                                           replay_fence::WatermarkQueries& queries);
// The same with the fence's next write staged already (see FenceStager);
// `staged`, when not null, is used up.
[[nodiscard]] Result<void> job_frame_leave(sqlite::Connection& connection, const JobContext& context,
                                           replay_fence::WatermarkQueries& queries, replay_fence::StagedFence* staged);
// In place of the advance when the jobs' changes could not be made durable:
// the installed fence is marked failed and `error` is the answer.
[[nodiscard]] Result<void> job_frame_leave_failed(const JobContext& context, Error error);
// After a body that nobody awaits: advances the fence outside the slot's
// lock; a failure is dropped (the fence is marked failed already).
void job_frame_leave_unanswered(sqlite::Connection& connection, const JobContext& context);

// The body and the open-transaction rule of step 3.
template <class T, class Body>
[[nodiscard]] Result<T> run_job_body(sqlite::Connection& connection, Body& body) {
  Result<T> out = body(connection);
  if (connection.in_transaction()) {
    sqlite::rollback_if_open(connection);
    if (out) out = fail(kTransactionLeftOpenText);  // a body's own error stays its answer
  }
  return out;
}

// One job with the whole frame around it.
template <class T, class Body>
[[nodiscard]] Result<T> run_in_job_frame(sqlite::Connection& connection, const JobContext& context, Body& body) {
  if (auto entered = job_frame_enter(connection, context); !entered) return std::unexpected(entered.error());
  Result<T> out = run_job_body<T>(connection, body);
  if (auto left = job_frame_leave(connection, context); !left) return std::unexpected(left.error());
  return out;
}

template <class Body>
void run_unanswered_in_job_frame(sqlite::Connection& connection, const JobContext& context, Body& body) {
  if (!job_frame_enter(connection, context)) return;
  discard_result("posted_job", body(connection));
  sqlite::rollback_if_open(connection);
  job_frame_leave_unanswered(connection, context);
}

// A framed job as the database thread runs it in a batch: run() does steps
// 1 to 3 and holds the answer back; settle() gets the batch's step 4 and
// deliver() sends the answer. A job whose body changed nothing is answered
// without waiting for the rest of its batch, unless it waits for the close.
class FramedJob {
 public:
  FramedJob(JobContext context, bool ends_batch, bool waits_for_close = false)
      : context_(std::move(context)), ends_batch_(ends_batch), waits_for_close_(waits_for_close) {}
  FramedJob(const FramedJob&) = delete;
  FramedJob& operator=(const FramedJob&) = delete;
  virtual ~FramedJob() = default;

  // False when the job was refused before its body (its answer does not
  // wait for an advance).
  virtual bool run(sqlite::Connection& connection) = 0;
  // Fixes the answer: the held result, or `leave`'s error for a job whose
  // body ran.
  virtual void settle(const Result<void>& leave) = 0;
  // True when the body ran and answered an error of its own.
  virtual bool body_failed() const = 0;
  // Sends the answer; on any thread.
  virtual void deliver() = 0;
  // The executor its caller resumes on; null when nobody awaits the answer
  // any more (or ever did).
  virtual const boost::asio::any_io_executor* caller() const = 0;

  const JobContext& context() const { return context_; }
  // No job after this one joins its batch.
  bool ends_batch() const { return ends_batch_; }
  // Answered only after its batch's flush and advance, even when its body
  // changed nothing: it stands for every job sent before it.
  bool waits_for_close() const { return waits_for_close_; }

 private:
  JobContext context_;
  bool ends_batch_;
  bool waits_for_close_;
};

// A job whose answer goes to `Reply` (send(Result<T>) and receiver_alive()),
// awaited by a caller on `caller`.
template <class T, class Body, class Reply>
class AnsweredJob final : public FramedJob {
 public:
  AnsweredJob(JobContext context, Body body, Reply reply, boost::asio::any_io_executor caller,
              bool waits_for_close = false)
      : FramedJob(std::move(context), false, waits_for_close),
        body_(std::move(body)),
        reply_(std::move(reply)),
        caller_(std::move(caller)) {}

  bool run(sqlite::Connection& connection) override {
    if (auto entered = job_frame_enter(connection, context()); !entered) {
      held_.emplace(std::unexpected(entered.error()));
      ran_ = false;
    } else {
      held_.emplace(run_job_body<T>(connection, *body_));
      ran_ = true;
    }
    body_.reset();  // what the body holds is released before its caller resumes
    return ran_;
  }
  void settle(const Result<void>& leave) override {
    if (ran_ && !leave) held_.emplace(std::unexpected(leave.error()));
  }
  bool body_failed() const override { return ran_ && held_ && !held_->has_value(); }
  void deliver() override { (void)reply_.send(std::move(*held_)); }  // a caller gone is ignored
  const boost::asio::any_io_executor* caller() const override {
    return reply_.receiver_alive() ? &caller_ : nullptr;
  }

 private:
  std::optional<Body> body_;
  Reply reply_;
  boost::asio::any_io_executor caller_;
  std::optional<Result<T>> held_;
  bool ran_ = false;
};

// Background work that nobody awaits: ends its batch, and its outcome is dropped.
template <class Body>
class UnansweredJob final : public FramedJob {
 public:
  UnansweredJob(JobContext context, Body body) : FramedJob(std::move(context), true), body_(std::move(body)) {}

  bool run(sqlite::Connection& connection) override {
    if (!job_frame_enter(connection, context())) return false;
    discard_result("posted_job", body_(connection));
    sqlite::rollback_if_open(connection);
    return true;
  }
  void settle(const Result<void>&) override {}
  bool body_failed() const override { return false; }
  void deliver() override {}
  const boost::asio::any_io_executor* caller() const override { return nullptr; }

 private:
  Body body_;
};

}  // namespace vurn::storage
