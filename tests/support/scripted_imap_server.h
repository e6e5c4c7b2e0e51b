#pragma once
// ScriptedImapServer: an IMAP server on 127.0.0.1 (port 0) that plays a
// script per connection, for what a real server cannot be made to do. TLS
// with the certificate of the test environment's "imap" part (its CA is
// IMAP_CA_FILE), so the client verifies it as it would a real server.
// Every line the client sent is recorded.
//
//   ScriptedImapServer server([](ScriptedImapPeer& peer) {
//     peer.send("* OK ready\r\n");
//     auto login = peer.read_line();
//     peer.send(peer.tag_of(*login) + " OK done\r\n");
//   });

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vurn::test {

class ScriptedImapPeer {
 public:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  ScriptedImapPeer(Stream& stream, std::function<void(std::string)> record)
      : stream_(stream), record_(std::move(record)) {}

  void send(const std::string& bytes) {
    boost::system::error_code ignored;
    boost::asio::write(stream_, boost::asio::buffer(bytes), ignored);
  }
  // The next line without its CR LF, recorded; none at the end of the stream.
  std::optional<std::string> read_line() {
    boost::system::error_code error;
    boost::asio::read_until(stream_, buffer_, "\r\n", error);
    if (error && buffer_.size() == 0) return std::nullopt;
    std::istream in(&buffer_);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    record_(line);
    return line;
  }
  // Reads and records lines until the client closes.
  void wait_closed() {
    while (read_line()) {
    }
  }
  static std::string tag_of(const std::string& line) { return line.substr(0, line.find(' ')); }
  // Greets, reads the LOGIN (or any first command) and accepts it.
  void greet_and_accept_login() {
    send("* OK [CAPABILITY IMAP4rev1 IDLE] scripted ready\r\n");
    if (auto login = read_line()) send(tag_of(*login) + " OK logged in\r\n");
  }
  // Reads one command and answers it with `untagged` lines and a tagged OK.
  std::optional<std::string> answer(const std::string& untagged, const std::string& status = "OK done") {
    auto line = read_line();
    if (!line) return std::nullopt;
    send(untagged + tag_of(*line) + " " + status + "\r\n");
    return line;
  }

 private:
  Stream& stream_;
  std::function<void(std::string)> record_;
  boost::asio::streambuf buffer_;
};

class ScriptedImapServer {
 public:
  using Script = std::function<void(ScriptedImapPeer&)>;

  explicit ScriptedImapServer(Script script)
      : script_(std::move(script)),
        tls_(boost::asio::ssl::context::tls_server),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    const char* cert = std::getenv("IMAP_SERVER_CERT");
    const char* key = std::getenv("IMAP_SERVER_KEY");
    if (cert != nullptr && key != nullptr) {
      tls_.use_certificate_chain_file(cert);
      tls_.use_private_key_file(key, boost::asio::ssl::context::pem);
    }
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }
  ScriptedImapServer(const ScriptedImapServer&) = delete;
  ScriptedImapServer& operator=(const ScriptedImapServer&) = delete;
  ~ScriptedImapServer() {
    stopping_ = true;
    {
      // Wakes the accept.
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket poke(io);
      boost::system::error_code ignored;
      poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
    }
    thread_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
  }

  std::uint16_t port() const { return port_; }
  int connections() const { return accepted_.load(); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<boost::asio::ip::tcp::socket>(io_);
      boost::system::error_code error;
      acceptor_.accept(*socket, error);
      if (stopping_ || error) return;
      ++accepted_;
      {
        std::lock_guard lock(mutex_);
        open_.insert(socket->native_handle());
      }
      connections_.emplace_back([this, socket] {
        const int fd = socket->native_handle();
        ScriptedImapPeer::Stream stream(std::move(*socket), tls_);
        boost::system::error_code error;
        stream.handshake(boost::asio::ssl::stream_base::server, error);
        if (!error) {
          ScriptedImapPeer peer(stream, [this](std::string line) {
            std::lock_guard lock(mutex_);
            received_.push_back(std::move(line));
          });
          script_(peer);
        }
        // Off the list before the descriptor closes, so it is never shut
        // down after its number was reused.
        std::lock_guard lock(mutex_);
        open_.erase(fd);
        boost::system::error_code ignored;
        stream.lowest_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        stream.lowest_layer().close(ignored);
      });
    }
  }

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::string> received_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace vurn::test
