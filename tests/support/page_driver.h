#pragma once
// PageDriver: the real desktop shell (tests/tools/desktop_page_driver.cc) as
// a child process, driven as its page would be: invoke() calls
// window.vurn.invoke, script() runs the body of an async page function,
// events() gives the "vurn:changed" details the page got since the last
// call, choose() opens the native file chooser. Each answer is
// {"ok": value} or {"error": text}. Needs a display in `env` (TestEnvironment
// "x"). Killed by its pid when the object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "domain/json/record.h"
#include "domain/json/text_writer.h"
#include "support/temp_dir.h"

namespace vurn::testing {

class PageDriver {
 public:
  using Value = domain::json::Value;

  PageDriver(const std::string& program, const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string err = dir_ / "stderr";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (e < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  PageDriver(const PageDriver&) = delete;
  PageDriver& operator=(const PageDriver&) = delete;
  ~PageDriver() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !exit_code(std::chrono::seconds(3))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  // True once the page has loaded; false when the start failed (see err()).
  bool ready(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto line = next_line(limit);
    return line && *line == "\"ready\"";
  }
  std::string err() const { return read_file(dir_ / "stderr"); }

  Value invoke(const std::string& name, Value args = Value(domain::json::Object{}),
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return ask(Value(domain::json::Object{{"invoke", Value(name)}, {"args", std::move(args)}}), limit);
  }
  Value script(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return ask(Value(domain::json::Object{{"script", Value(body)}}), limit);
  }
  std::vector<Value> events() {
    Value got = ask(Value(domain::json::Object{{"events", Value(true)}}), std::chrono::seconds(10));
    const Value* ok = got.find("ok");
    std::vector<Value> out;
    if (ok && ok->is_array()) out = ok->as_array();
    seen_.insert(seen_.end(), out.begin(), out.end());
    return out;
  }
  // Every event the page got so far, after asking for the new ones.
  const std::vector<Value>& all_events() {
    events();
    return seen_;
  }
  // Asks every 100 ms until an event of which `matches` holds has arrived
  // since the last call of this.
  bool wait_event(const std::function<bool(const Value&)>& matches,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      for (const Value& event : events()) {
        if (matches(event)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  // Sends the chooser request; its answer comes with answer_of(id).
  int choose(const std::string& title) { return send(Value(domain::json::Object{{"choose", Value(title)}})); }
  Value answer_of(int id, std::chrono::milliseconds limit) { return wait_answer(id, limit); }
  pid_t pid() const { return pid_; }

  // The exit code once the program ended within `limit`.
  std::optional<int> exit_code(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        pid_ = -1;
      }
      if (code_ || std::chrono::steady_clock::now() >= deadline) return code_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  int send(Value request) {
    const int id = ++last_id_;
    request.set("id", Value(id));
    const std::string line = domain::json::to_text(request) + "\n";
    (void)!::write(input_, line.data(), line.size());
    return id;
  }
  Value ask(Value request, std::chrono::milliseconds limit) { return wait_answer(send(std::move(request)), limit); }
  Value wait_answer(int id, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto found = answers_.find(id); found != answers_.end()) {
        Value out = std::move(found->second);
        answers_.erase(found);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      auto line = next_line(left);
      if (!line) break;
      auto parsed = domain::json::parse(*line);
      if (!parsed || !parsed->find("id")) continue;
      const Value* got = parsed->find("id");
      if (got->kind() == Value::Kind::kUnsigned) answers_[static_cast<int>(got->as_unsigned())] = std::move(*parsed);
    }
    return Value(domain::json::Object{{"error", Value("no answer from the page driver")}});
  }
  std::optional<std::string> next_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::map<int, Value> answers_;
  std::vector<Value> seen_;
  std::optional<int> code_;
  int last_id_ = 0;
};

}  // namespace vurn::testing
