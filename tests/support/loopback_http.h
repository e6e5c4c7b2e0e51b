#pragma once
// LoopbackHttpServer: a scripted HTTP/1.1 server on 127.0.0.1 (port 0) that
// stands in for an AI or speech provider. Each request gets the next answer
// of its script (500 past the end) and is recorded whole. Answers are written
// as raw bytes, so a test can delay the head, stream chunks slowly, declare a
// false length or close in the middle of a body.
//
//   LoopbackHttpServer server;
//   server.add({.status = 429, .headers = {{"Retry-After", "7"}}});
//   ... request server.base_url() + "/v1/chat/completions" ...
//   EXPECT_EQ(server.requests().at(0).target, "/v1/chat/completions");

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vurn::test {

struct ScriptedAnswer {
  // A complete answer with this status and body (Content-Length declared).
  static ScriptedAnswer of(unsigned status, std::string body = {}) {
    ScriptedAnswer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  }
  // A 200 answer streamed in these chunks.
  static ScriptedAnswer streamed(std::vector<std::string> chunks, std::chrono::milliseconds gap = {}) {
    ScriptedAnswer a;
    a.chunks = std::move(chunks);
    a.delay_between_chunks = gap;
    return a;
  }

  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sent with Transfer-Encoding: chunked, one chunk after another, in place of `body`.
  std::vector<std::string> chunks;
  std::chrono::milliseconds delay_before_head{0};
  std::chrono::milliseconds delay_between_chunks{0};
  // The Content-Length to declare in place of the body's size.
  std::optional<std::size_t> declared_length;
  // Close the connection after this many body bytes.
  std::optional<std::size_t> close_after_bytes;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    accept_thread_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (auto& socket : sockets_) ::shutdown(socket->native_handle(), SHUT_RDWR);
      threads = std::move(threads_);
    }
    for (auto& t : threads) t.join();
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  unsigned short port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // While set, each request is answered from what it asks, in place of the
  // script. Called on the connection's thread.
  void respond_with(std::function<ScriptedAnswer(const RecordedRequest&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }

  void add(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  void accept_loop() {
    while (!stopping_) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      threads_.emplace_back([this, socket] {
        serve(*socket);
        // The descriptor stays open until the server ends, so that no other
        // socket takes its number while the destructor may still shut it.
        ::shutdown(socket->native_handle(), SHUT_RDWR);
      });
    }
  }

  ScriptedAnswer next_answer(const RecordedRequest& request) {
    std::unique_lock lock(mutex_);
    if (responder_) {
      auto responder = responder_;
      lock.unlock();
      return responder(request);
    }
    if (script_.empty()) return ScriptedAnswer::of(500);
    ScriptedAnswer answer = std::move(script_.front());
    script_.pop_front();
    return answer;
  }

  void serve(tcp::socket& socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      boost::system::error_code ec;
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      const auto& req = parser.get();
      RecordedRequest recorded{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        recorded.headers[name] = std::string(field.value());
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
      }
      if (!answer(socket, next_answer(recorded))) return;
    }
  }

  static bool send(tcp::socket& socket, std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // False when the connection is to be closed.
  bool answer(tcp::socket& socket, const ScriptedAnswer& a) {
    std::this_thread::sleep_for(a.delay_before_head);
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " Scripted\r\n";
    for (const auto& [name, value] : a.headers) head += name + ": " + value + "\r\n";
    const bool chunked = !a.chunks.empty();
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      head += "Content-Length: " + std::to_string(a.declared_length.value_or(a.body.size())) + "\r\n";
    }
    head += "\r\n";
    if (!send(socket, head)) return false;
    std::size_t sent = 0;
    auto body_part = [&](std::string_view part) {
      if (a.close_after_bytes && sent + part.size() > *a.close_after_bytes) {
        send(socket, part.substr(0, *a.close_after_bytes - sent));
        return false;
      }
      sent += part.size();
      return send(socket, part);
    };
    if (!chunked) {
      if (!body_part(a.body)) return false;
      return !a.close_after_bytes && !a.declared_length;
    }
    for (const auto& chunk : a.chunks) {
      std::this_thread::sleep_for(a.delay_between_chunks);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      if (!send(socket, size) || !body_part(chunk) || !send(socket, "\r\n")) return false;
    }
    return send(socket, "0\r\n\r\n");
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> script_;
  std::function<ScriptedAnswer(const RecordedRequest&)> responder_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
};

}  // namespace vurn::test
