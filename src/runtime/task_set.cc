#include "runtime/task_set.h"

#include "runtime/detail/wait_core.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>

namespace vurn::runtime {

namespace asio = boost::asio;

namespace {

struct Task {
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<asio::cancellation_signal> signal;
};

}  // namespace

class TaskSet::Core : public detail::WaitCore {
 public:
  // Absent once the set is closed.
  std::optional<std::uint64_t> add(const Task& task) {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    auto id = next_id_++;
    tasks_.emplace(id, task);
    return id;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    abort_all();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  void finished(std::uint64_t id, bool failed) {
    std::lock_guard lock(mutex_);
    tasks_.erase(id);
    if (failed) ++failed_;
    if (tasks_.empty()) grant_all();
  }
  void abort_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, task] : tasks_) {
      // The signal may only be raised on the task's own strand; posted, so
      // that a task aborting its own set never runs under this lock.
      asio::post(task.strand, [signal = task.signal] { signal->emit(asio::cancellation_type::terminal); });
    }
  }
  asio::awaitable<bool> drain(std::chrono::steady_clock::time_point deadline, std::shared_ptr<const runtime::Clock> clock) {
    std::function<bool()> ready = [this] { return tasks_.empty(); };
    co_return co_await park(ready, 0, deadline, std::move(clock));
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  std::size_t failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  std::map<std::uint64_t, Task> tasks_;
  std::uint64_t next_id_ = 0;
  std::size_t failed_ = 0;
  bool closed_ = false;
};

TaskSet::TaskSet(asio::any_io_executor executor)
    : executor_(std::move(executor)), core_(std::make_shared<Core>()) {}

TaskSet::~TaskSet() { abort_all(); }

void TaskSet::spawn(asio::awaitable<void> task) { spawn_on(asio::make_strand(executor_), std::move(task)); }

void TaskSet::spawn_on(const asio::any_io_executor& strand, asio::awaitable<void> task) {
  Task entry{asio::strand<asio::any_io_executor>(strand), std::make_shared<asio::cancellation_signal>()};
  auto id = core_->add(entry);
  if (!id) return;
  auto slot = entry.signal->slot();
  asio::co_spawn(entry.strand, std::move(task),
                 asio::bind_cancellation_slot(
                     slot, [core = core_, signal = entry.signal, id = *id](std::exception_ptr error) {
                       core->finished(id, error != nullptr);
                     }));
}

void TaskSet::close() { core_->close(); }

bool TaskSet::closed() const { return core_->closed(); }

void TaskSet::abort_all() { core_->abort_all(); }

asio::awaitable<bool> TaskSet::drain(std::chrono::steady_clock::time_point deadline,
                                     std::shared_ptr<const Clock> clock) {
  auto core = core_;
  co_return co_await core->drain(deadline, std::move(clock));
}

std::size_t TaskSet::size() const { return core_->size(); }

std::size_t TaskSet::failed() const { return core_->failed(); }

}  // namespace vurn::runtime
