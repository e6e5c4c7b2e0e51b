/*
 * Accepts TLS connections on one background thread and plays a fixed exchange of WebSocket
 * messages on each. serve() runs inside the accept loop, so connections are handled strictly one
 * after another and a hanging one holds up the next. The script, the recorded header and the
 * recorded messages pass between the test and that thread under mutex_. Each connection works on
 * its own copy of the script, so it must be set before the client connects.
 */
#pragma once
// LoopbackWssServer: a scripted TLS WebSocket server on 127.0.0.1 (port 0)
// standing in for a realtime speech provider. Its certificate is made at
// start for "localhost"; `client_tls()` trusts it and nothing else. Each
// connection plays the script: optionally refuse the handshake with an HTTP
// status, else accept, then answer the client's first and second messages
// with the scripted messages and close (or hang).
//
//   LoopbackWssServer server;
//   server.script({.after_first = {R"({"type":"session.updated"})"}, ...});

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vurn::test {

// An empty reply list ends the exchange before the matching client message is read. With
// after_first empty, after_second is therefore not played at all.
struct WssScript {
  std::optional<unsigned> refuse_status;  // answer the upgrade with this status
  std::string refuse_body;
  std::vector<std::string> after_first;   // sent after the client's first message
  std::vector<std::string> after_second;  // sent after its second message
  bool hang = false;                      // keep the connection open afterwards
};

class LoopbackWssServer {
 public:
  LoopbackWssServer() : tls_(boost::asio::ssl::context::tls_server), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // The certificate and key must be loaded before the thread starts, since the first handshake
    // may follow at once.
    make_certificate();
    tls_.use_certificate(boost::asio::buffer(cert_pem_), boost::asio::ssl::context::pem);
    tls_.use_private_key(boost::asio::buffer(key_pem_), boost::asio::ssl::context::pem);
    thread_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackWssServer() {
    // Set before the shutdown, which wakes the blocked accept, so the loop sees the flag and
    // returns. The join also waits for a connection still being served, so the client should be
    // gone by then.
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }

  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

  // A client context that trusts this server's certificate only.
  std::shared_ptr<boost::asio::ssl::context> client_tls() const {
    // Only the trust anchor is set here; turning on peer verification and the host name check is
    // left to the caller.
    auto tls = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    tls->add_certificate_authority(boost::asio::buffer(cert_pem_));
    return tls;
  }

  void script(WssScript s) {
    std::lock_guard lock(mutex_);
    script_ = std::move(s);
  }

  // The Authorization header and the messages of the last connection.
  std::string authorization() const {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Counted at TCP accept, so connections that fail the TLS handshake or are refused are included.
  int connections() const { return connections_.load(); }

 private:
  void make_certificate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    // Version numbers count from zero: 2 means X.509 v3, the version that allows the extensions
    // added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day ahead, so a small clock difference doesn't make it not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equals subject: the certificate is self-signed, so a client can load it as its own
    // authority.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients match the host against the alternative names, so both the name and the address are
    // listed. The CA flag and keyCertSign let the certificate act as a trust anchor, and
    // digitalSignature covers its use in the handshake.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    cert_pem_ = drain(bio);
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    key_pem_ = drain(bio);
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  static std::string drain(BIO* bio) {
    char* data = nullptr;
    // `data` points into the BIO's own memory, so it is copied before the reset. The reset empties
    // the BIO, without which the key's PEM text would follow the certificate's.
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    (void)BIO_reset(bio);
    return out;
  }

  void accept_loop() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      ++connections_;
      serve(std::move(socket));
    }
  }

  void serve(boost::asio::ip::tcp::socket socket) {
    namespace beast = boost::beast;
    namespace http = beast::http;
    WssScript s;
    {
      std::lock_guard lock(mutex_);
      s = script_;
      // Cleared before the handshake, so a connection that fails early leaves both records empty,
      // not those of its predecessor.
      received_.clear();
      authorization_.clear();
    }
    beast::error_code ec;
    beast::websocket::stream<beast::ssl_stream<boost::asio::ip::tcp::socket>> ws(std::move(socket), tls_);
    ws.next_layer().handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    http::request<http::string_body> upgrade;
    // The upgrade request is read by hand, not by the WebSocket stream, so that its header can be
    // recorded and a plain HTTP refusal sent before any accept.
    http::read(ws.next_layer(), buffer, upgrade, ec);
    if (ec) return;
    {
      std::lock_guard lock(mutex_);
      authorization_ = std::string(upgrade[http::field::authorization]);
    }
    if (s.refuse_status) {
      // 11 stands for HTTP/1.1. prepare_payload() must follow the body, as it derives
      // Content-Length from it.
      http::response<http::string_body> refusal{static_cast<http::status>(*s.refuse_status), 11};
      refusal.body() = s.refuse_body;
      refusal.prepare_payload();
      http::write(ws.next_layer(), refusal, ec);
      return;
    }
    ws.accept(upgrade, ec);
    if (ec) return;
    ws.text(true);
    // One client message is read per list, then the whole list is sent. With after_first = {"a",
    // "b"} and after_second empty, the server reads one message, sends two and leaves the loop
    // without waiting for a second.
    for (const auto* replies : {&s.after_first, &s.after_second}) {
      if (replies->empty()) break;
      beast::flat_buffer message;
      ws.read(message, ec);
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the replies go out, so a client that has seen a reply finds its message
        // in received().
        received_.push_back(beast::buffers_to_string(message.data()));
      }
      for (const auto& reply : *replies) {
        ws.write(boost::asio::buffer(reply), ec);
        if (ec) return;
      }
    }
    if (s.hang) {
      // Reading on keeps the connection open and still answers pings and a close from the client;
      // what arrives here is not recorded. The loop ends when a read fails, as it does once the
      // client leaves.
      beast::flat_buffer rest;
      while (!stopping_ && !ec) ws.read(rest, ec);
      return;
    }
    ws.close(beast::websocket::close_code::normal, ec);
  }

  // Declared ahead of the acceptor that uses it, so it is destroyed after it.
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string cert_pem_;
  std::string key_pem_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  // Guards script_, authorization_ and received_; the PEM strings need no lock, being written
  // before the thread starts.
  mutable std::mutex mutex_;
  WssScript script_;
  std::string authorization_;
  std::vector<std::string> received_;
};

}  // namespace vurn::test
