#pragma once
// Watch channel: one Sender publishes the latest value, any number of
// Receivers read it and wait for a newer one. Receivers see only the latest
// value (earlier ones are overwritten); once the Sender is dropped, a
// Receiver that has seen the last value learns that no other will come.
// Thread-safe; each end is used by one party at a time. A copied Receiver
// starts at the version its original has seen.
//
//   auto [tx, rx] = runtime::watch<int>(0);
//   tx.send(1);
//   while (co_await rx.changed()) use(rx.borrow());

#include "runtime/detail/wait_core.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace vurn::runtime {

namespace detail {

template <class T>
class WatchCore : public WaitCore {
 public:
  explicit WatchCore(T initial) : value_(std::move(initial)) {}

  void send(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    ++version_;
    grant_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    grant_all();
  }
  std::pair<T, std::uint64_t> read() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }
  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }
  // True with the newer version once one is published; false once the
  // sender is gone and nothing newer than `seen` exists.
  boost::asio::awaitable<bool> changed(std::uint64_t& seen) {
    std::function<bool()> ready = [this, &seen] { return version_ != seen || closed_; };
    co_await park(ready);
    std::lock_guard lock(mutex_);
    if (version_ == seen) co_return false;
    seen = version_;
    co_return true;
  }

 private:
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

}  // namespace detail

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchCore<T>> core) : core_(std::move(core)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  void send(T value) {
    if (core_) core_->send(std::move(value));
  }

 private:
  void close() {
    if (core_) std::exchange(core_, nullptr)->close();
  }
  std::shared_ptr<detail::WatchCore<T>> core_;
};

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchCore<T>> core, std::uint64_t seen) : core_(std::move(core)), seen_(seen) {}

  // The latest value; it counts as seen.
  T borrow() {
    auto [value, version] = core_->read();
    seen_ = version;
    return value;
  }
  // Waits for a value newer than the last one seen; false when the sender
  // was dropped without one.
  boost::asio::awaitable<bool> changed() {
    auto core = core_;
    co_return co_await core->changed(seen_);
  }

 private:
  std::shared_ptr<detail::WatchCore<T>> core_;
  std::uint64_t seen_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto core = std::make_shared<detail::WatchCore<T>>(std::move(initial));
  return {WatchSender<T>(core), WatchReceiver<T>(core, 0)};
}

}  // namespace vurn::runtime
