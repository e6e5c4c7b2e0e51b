#pragma once
// Unbounded multi-producer, single-consumer FIFO channel. Senders are
// copyable and may be used from any thread; sending never blocks. The channel
// closes for the receiver when the last Sender is gone and the queue is
// empty; it closes for senders when the Receiver is gone (send then hands the
// value back). Values are received in the order they were sent.
//
//   auto [tx, rx] = runtime::channel<Job>();
//   tx.send(job);                            // any thread
//   while (auto job = co_await rx.recv())    // or rx.recv_blocking() on a plain thread
//     run(*job);
//   auto batch = rx.recv_many_blocking(64);  // plain thread: all that is queued

#include "runtime/detail/wait_core.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace vurn::runtime {

namespace detail {

template <class T>
class ChannelCore : public WaitCore {
 public:
  // The value comes back when the receiver is gone.
  std::optional<T> send(T value) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return std::optional<T>(std::move(value));
    queue_.push_back(std::move(value));
    queued_.store(queue_.size(), std::memory_order_release);
    if (has_waiters()) grant_front();
    ready_.notify_one();
    return std::nullopt;
  }
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) {
      // Ends a spin: the receiver takes the lock and sees the close.
      queued_.store(queued_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      grant_all();
      ready_.notify_all();
    }
  }
  // Drops every queued value; later sends fail.
  void close_receiver() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      dropped.swap(queue_);
    }
    // Values are destroyed outside the lock: their destructors may send.
  }
  boost::asio::awaitable<std::optional<T>> recv() {
    std::function<bool()> ready = [this] { return !queue_.empty() || senders_ == 0; };
    co_await park(ready);
    co_return pop();
  }
  std::optional<T> recv_blocking() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || senders_ == 0; });
    return pop_locked();
  }
  std::deque<T> recv_many(std::size_t max, std::chrono::nanoseconds spin, bool park) {
    // Polls without the lock first: a value that arrives within `spin` is
    // taken without parking the thread.
    const auto until = std::chrono::steady_clock::now() + spin;
    for (unsigned i = 1; queued_.load(std::memory_order_acquire) == 0; ++i) {
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    std::deque<T> out;
    std::unique_lock lock(mutex_);
    if (park) ready_.wait(lock, [this] { return !queue_.empty() || senders_ == 0; });
    while (!queue_.empty() && out.size() < max) {
      out.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    queued_.store(queue_.size(), std::memory_order_release);
    return out;
  }
  std::optional<T> recv_blocking_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return !queue_.empty() || senders_ == 0; });
    return pop_locked();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && senders_ == 0;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  std::optional<T> pop() {
    std::lock_guard lock(mutex_);
    return pop_locked();
  }
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> out(std::move(queue_.front()));
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    return out;
  }

  std::deque<T> queue_;
  // The queue's length for polling without the lock; written under it.
  std::atomic<std::size_t> queued_{0};
  std::size_t senders_ = 0;
  bool receiver_gone_ = false;
  std::condition_variable ready_;
};

}  // namespace detail

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    core_->add_sender();
  }
  ChannelSender(const ChannelSender& other) : core_(other.core_) {
    if (core_) core_->add_sender();
  }
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~ChannelSender() {
    if (core_) core_->drop_sender();
  }

  // Queues the value; when the receiver is gone the value comes back.
  std::optional<T> send(T value) const { return core_->send(std::move(value)); }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~ChannelReceiver() { close(); }

  // The next value; nullopt once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> recv() {
    auto core = core_;
    co_return co_await core->recv();
  }
  std::optional<T> recv_blocking() { return core_->recv_blocking(); }
  // On a plain thread: every queued value, at most `max`, waiting for the
  // first one as recv_blocking does but polling for up to `spin` before it
  // parks. Empty once every sender is gone and the queue is empty.
  std::deque<T> recv_many_blocking(std::size_t max, std::chrono::nanoseconds spin = {}) {
    return core_->recv_many(max, spin, true);
  }
  // The same without parking: empty when nothing arrived within `spin`.
  std::deque<T> try_recv_many(std::size_t max, std::chrono::nanoseconds spin = {}) {
    return core_->recv_many(max, spin, false);
  }
  // The next value, or nullopt when none came within `timeout` or the
  // channel is closed (closed() tells which).
  std::optional<T> recv_blocking_for(std::chrono::milliseconds timeout) {
    return core_->recv_blocking_for(timeout);
  }
  // Every sender is gone and nothing is queued.
  bool closed() const { return core_->closed(); }
  std::size_t size() const { return core_->size(); }

 private:
  void close() {
    if (auto core = std::move(core_)) core->close_receiver();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {ChannelSender<T>(core), ChannelReceiver<T>(core)};
}

}  // namespace vurn::runtime
