#pragma once
// One-shot reply: one value, one Sender, one Receiver. Sending never blocks;
// awaiting resumes on the awaiting coroutine's executor. A Sender dropped
// without a value closes the reply: the Receiver then gets "channel closed".
// Each end is owned by one party at a time (move-only); the two ends may live
// on different threads.
//
//   auto [tx, rx] = runtime::oneshot<int>();
//   std::thread([tx = std::move(tx)]() mutable { tx.send(42); }).detach();
//   Result<int> v = co_await rx.recv();

#include "domain/error.h"
#include "runtime/detail/wait_core.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <utility>

namespace vurn::runtime {

inline constexpr const char* kChannelClosedText = "channel closed";

namespace detail {

template <class T>
class OneshotCore : public WaitCore {
 public:
  // Answers false when the receiver is gone; the value is then dropped.
  bool send(T value) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || done_) return false;
    value_.emplace(std::move(value));
    finish_locked();
    return true;
  }
  void close_sender() {
    std::lock_guard lock(mutex_);
    if (!done_) finish_locked();
  }
  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
  }
  boost::asio::awaitable<Result<T>> recv() {
    std::function<bool()> ready = [this] { return done_; };
    co_await park(ready);
    co_return take();
  }
  Result<T> recv_blocking() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
    lock.unlock();
    return take();
  }
  std::optional<Result<T>> recv_blocking_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return done_; })) return std::nullopt;
    lock.unlock();
    return take();
  }
  bool receiver_gone() const {
    std::lock_guard lock(mutex_);
    return receiver_gone_;
  }

 private:
  void finish_locked() {
    done_ = true;
    grant_all();
    ready_.notify_all();
  }
  Result<T> take() {
    std::lock_guard lock(mutex_);
    if (!value_) return fail(Error::stopped(kChannelClosedText));
    Result<T> out(std::in_place, std::move(*value_));
    value_.reset();
    return out;
  }

  std::optional<T> value_;
  bool done_ = false;
  bool receiver_gone_ = false;
  std::condition_variable ready_;
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers the value; false when the receiver was dropped (or already sent).
  bool send(T value) {
    if (!core_) return false;
    auto core = std::move(core_);
    return core->send(std::move(value));
  }
  // True while a value could still be delivered.
  bool receiver_alive() const { return core_ && !core_->receiver_gone(); }

 private:
  void close() {
    if (auto core = std::move(core_)) core->close_sender();
  }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotCore<T>> core) : core_(std::move(core)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // The value, or "channel closed" when the sender was dropped without one.
  // Takes the value out: await it once.
  boost::asio::awaitable<Result<T>> recv() {
    auto core = core_;  // kept alive across the suspension
    co_return co_await core->recv();
  }
  // For plain threads that are not on an executor.
  Result<T> recv_blocking() { return core_->recv_blocking(); }
  // As recv_blocking; nullopt when nothing came within `timeout`.
  std::optional<Result<T>> recv_blocking_for(std::chrono::milliseconds timeout) {
    return core_->recv_blocking_for(timeout);
  }

 private:
  void close() {
    if (auto core = std::move(core_)) core->close_receiver();
  }
  std::shared_ptr<detail::OneshotCore<T>> core_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto core = std::make_shared<detail::OneshotCore<T>>();
  return {OneshotSender<T>(core), OneshotReceiver<T>(core)};
}

}  // namespace vurn::runtime
