/*
 * Admits either one writer or several readers, with both kinds waiting in a single line. read()
 * and write() share acquire() and differ only in a tag. A release or a departing waiter leads to
 * pump(), which admits from the front whoever now fits.
 */
#include "runtime/async_rw_lock.h"

#include "runtime/detail/lock_core.h"
#include "runtime/lock_broken.h"

namespace vurn::runtime {

namespace {
constexpr std::size_t kShared = 0;
constexpr std::size_t kExclusive = 1;
}  // namespace

class AsyncRwLock::Core : public detail::LockCore {
 public:
  bool try_take_locked(std::size_t tag) {
    // A new reader also waits behind a queued writer, so a stream of readers cannot keep the
    // writer out.
    if (writer_ || has_waiters()) return false;
    if (tag == kExclusive) {
      if (readers_ != 0) return false;
      writer_ = true;
    } else {
      ++readers_;
    }
    return true;
  }
  void release(std::size_t tag, bool abnormal) override {
    // A reader that ends by an exception does not break the lock.
    if (tag == kExclusive && abnormal) mark_broken();
    std::lock_guard lock(mutex_);
    if (tag == kExclusive) {
      writer_ = false;
    } else {
      --readers_;
    }
    pump();
  }

 protected:
  // A writer that gives up may have been all that held back the readers behind it.
  void on_waiter_left() override { pump(); }

 private:
  // Grants waiters from the front for as long as the lock allows.
  void pump() {
    // With reader, reader, writer, reader waiting, the first two enter together, then the writer
    // alone, then the last reader.
    while (has_waiters() && !writer_) {
      if (front_tag() == kExclusive) {
        if (readers_ != 0) return;
        writer_ = true;
        grant_front();
        return;
      }
      ++readers_;
      grant_front();
    }
  }

  std::size_t readers_ = 0;
  bool writer_ = false;
};

AsyncRwLock::AsyncRwLock() : core_(std::make_shared<Core>()) {}
AsyncRwLock::~AsyncRwLock() = default;

boost::asio::awaitable<Result<LockGuard>> AsyncRwLock::read() { return acquire(core_, kShared); }
boost::asio::awaitable<Result<LockGuard>> AsyncRwLock::write() { return acquire(core_, kExclusive); }
bool AsyncRwLock::broken() const { return core_->broken(); }

boost::asio::awaitable<Result<LockGuard>> AsyncRwLock::acquire(std::shared_ptr<Core> core, std::size_t tag) {
  if (core->broken()) co_return std::unexpected(lock_broken_error());
  std::function<bool()> ready = [c = core.get(), tag] { return c->try_take_locked(tag); };
  co_await core->park(ready, tag);
  LockGuard guard(core, tag);
  if (core->broken()) co_return std::unexpected(lock_broken_error());
  co_return std::move(guard);
}

}  // namespace vurn::runtime
