#include "platform/native_host.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/identity/peer_identity.h"
#include "platform/log/log.h"
#include "platform/log/log_field.h"

namespace vurn::platform {
namespace {

constexpr std::string_view kSessionTarget = "vurn_desktop_lib::platform::windows_session";
constexpr unsigned kWatchdogMilliseconds = 250;

// A failure escaping work that the host runs is logged without its detail;
// the loop goes on.
template <class F>
void run_guarded(F&& work) {
  try {
    work();
  } catch (...) {
    log(LogLevel::error, kSessionTarget, "WINDOWS_MAIN_TASK_PANIC; detail=redacted");
  }
}

using StateRef = std::shared_ptr<NativeHostState>;

void release_ref(void* data) { delete static_cast<StateRef*>(data); }

}  // namespace

std::shared_ptr<NativeHostState> NativeHostState::create(SessionEndCallback session_end,
                                                         GMainContext* context) {
  return std::shared_ptr<NativeHostState>(new NativeHostState(std::move(session_end), context));
}

NativeHostState::NativeHostState(SessionEndCallback session_end, GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context) : g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      session_end_(std::make_shared<SessionEndCallback>(std::move(session_end))),
      host_thread_(std::this_thread::get_id()) {}

NativeHostState::~NativeHostState() {
  if (unsigned id = watchdog_.load(); id != 0) {
    if (GSource* watchdog = g_main_context_find_source_by_id(context_, id)) g_source_destroy(watchdog);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

Result<void> NativeHostState::run_message_loop() {
  if (closed_.load()) return {};
  if (!g_main_context_acquire(context_)) return fail("Windows Service message loop failed");
  g_main_loop_run(loop_);
  g_main_context_release(context_);
  return {};
}

void NativeHostState::post(int (*handler)(void*)) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, handler, new StateRef(shared_from_this()), &release_ref);
  g_source_attach(source, context_);
  g_source_unref(source);
}

Result<void> NativeHostState::dispatch(HostClosure closure) {
  {
    std::lock_guard held(queue_lock_);
    if (stopping_.load() || queue_.size() >= kHostQueueLimit) {
      return fail("Native dispatch queue stopped or full");
    }
    queue_.push_back(std::move(closure));
  }
  post(&NativeHostState::on_wake);
  return {};
}

bool NativeHostState::is_host_thread() const { return std::this_thread::get_id() == host_thread_; }

void NativeHostState::set_session_end_callback(SessionEndCallback callback) {
  auto replacement = std::make_shared<SessionEndCallback>(std::move(callback));
  std::lock_guard held(callback_lock_);
  session_end_.swap(replacement);
}

Result<void> NativeHostState::stop() {
  if (closed_.load()) return {};
  stopping_.store(true);
  // The watchdog has nothing to do before stopping is set, so it is armed
  // only now: an idle loop sleeps until something comes.
  if (!watchdog_armed_.exchange(true)) {
    GSource* watchdog = g_timeout_source_new(kWatchdogMilliseconds);
    g_source_set_callback(watchdog, &NativeHostState::on_watchdog, this, nullptr);
    watchdog_.store(g_source_attach(watchdog, context_));
    g_source_unref(watchdog);
  }
  post(&NativeHostState::on_stop);
  return {};
}

void NativeHostState::end_session() {
  std::shared_ptr<SessionEndCallback> callback;
  {
    std::lock_guard held(callback_lock_);
    callback = session_end_;
  }
  // The lock is not held here, so the callback may replace itself.
  if (callback && *callback) run_guarded(*callback);
}

void NativeHostState::run_front() {
  HostClosure closure;
  {
    std::lock_guard held(queue_lock_);
    if (queue_.empty()) return;
    closure = std::move(queue_.front());
    queue_.pop_front();
  }
  if (stopping_.load()) return;  // destroyed unrun
  run_guarded(closure);
}

void NativeHostState::destroy() {
  if (closed_.exchange(true)) return;
  stopping_.store(true);
  std::deque<HostClosure> unrun;
  {
    std::lock_guard held(queue_lock_);
    unrun.swap(queue_);
  }
  unrun.clear();
  g_main_loop_quit(loop_);
}

int NativeHostState::on_wake(void* data) {
  (*static_cast<StateRef*>(data))->run_front();
  return G_SOURCE_REMOVE;
}

int NativeHostState::on_stop(void* data) {
  (*static_cast<StateRef*>(data))->destroy();
  return G_SOURCE_REMOVE;
}

int NativeHostState::on_watchdog(void* data) {
  auto* self = static_cast<NativeHostState*>(data);
  if (self->stopping_.load()) self->destroy();
  return G_SOURCE_CONTINUE;
}

namespace {

std::mutex slot_lock;
std::shared_ptr<NativeHostState> slot;

std::shared_ptr<NativeHostState> published() {
  std::lock_guard held(slot_lock);
  return slot;
}

GMainContext* host_context() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// A stop signal and who sent it, as the handler hands it to the loop.
struct SignalNote {
  int signal;
  pid_t sender;
};

// The pipe from the signal handler to the host's loop.
int g_signal_pipe[2] = {-1, -1};

void on_stop_signal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const SignalNote note{signal, info != nullptr ? info->si_pid : 0};
  // A full pipe drops the note: the signals before it already stop.
  [[maybe_unused]] const ssize_t written = ::write(g_signal_pipe[1], &note, sizeof note);
  errno = saved;
}

// The sender's command name, when it can still be read.
std::string command_of(pid_t pid) {
  if (pid <= 0) return "-";
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return "-";
  return name;
}

int on_signal_notes(int fd, GIOCondition, void*) {
  SignalNote note{};
  while (::read(fd, &note, sizeof note) == static_cast<ssize_t>(sizeof note)) {
    const char* name = note.signal == SIGTERM ? "SIGTERM" : note.signal == SIGHUP ? "SIGHUP" : "SIGINT";
    // A sender pid of 0 is the kernel's (a terminal that hung up, say).
    log(LogLevel::info, kSessionTarget,
        "SERVICE_STOP_REQUESTED;" + log_field("by", "signal") + log_field("signal", name) +
            log_field("sender_pid", std::to_string(note.sender)) + log_field("sender", command_of(note.sender)));
    NativeHost::end_session();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void NativeHost::watch_session_end_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Taken with SA_SIGINFO, which names the sender; the handler only
    // writes to a pipe that the loop reads.
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      log(LogLevel::error, kSessionTarget, "SESSION_END_SIGNALS_UNWATCHED; detail=redacted");
      return;
    }
    GSource* source = g_unix_fd_source_new(g_signal_pipe[0], G_IO_IN);
    // GLib calls an fd source's callback as a GUnixFDSourceFunc.
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&on_signal_notes)),
                          nullptr, nullptr);
    g_source_attach(source, host_context());
    g_source_unref(source);
    struct sigaction action {};
    action.sa_sigaction = &on_stop_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
  });
}

Result<void> NativeHost::start(SessionEndCallback session_end) {
  const SystemIdentityReader reader;
  if (auto identity = PipePeerIdentity::of_process(reader); !identity) {
    return std::unexpected(identity.error());
  }
  if (published()) return fail("Native event loop already initialized");
  auto state = NativeHostState::create(std::move(session_end), host_context());
  std::lock_guard held(slot_lock);
  if (slot) return fail("Native dispatcher already exists");
  slot = std::move(state);
  return {};
}

Result<void> NativeHost::run_message_loop() {
  auto host = published();
  if (!host) return fail("Native dispatcher unavailable");
  return host->run_message_loop();
}

Result<void> NativeHost::dispatch(HostClosure closure) {
  auto host = published();
  if (!host) return fail("Native dispatcher unavailable");
  return host->dispatch(std::move(closure));
}

bool NativeHost::is_host_thread() {
  auto host = published();
  return host && host->is_host_thread();
}

GMainContext* NativeHost::context() { return host_context(); }

Result<void> NativeHost::set_session_end_callback(SessionEndCallback callback) {
  auto host = published();
  if (!host) return fail("Native dispatcher unavailable");
  host->set_session_end_callback(std::move(callback));
  return {};
}

void NativeHost::end_session() {
  if (auto host = published()) host->end_session();
}

Result<void> NativeHost::stop() {
  auto host = published();
  if (!host) return fail("Native dispatcher unavailable");
  return host->stop();
}

}  // namespace vurn::platform
