#include "integrations/http/http_exchange.h"

#include "platform/launch_environment.h"
#include "runtime/blocking.h"

#include "integrations/http/curl_library.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace vurn::integrations {
namespace {

using Clock = std::chrono::steady_clock;

// The library's entries; set before any client exists (HttpClient::create).
const CurlLibrary& curl() { return *curl_library(); }

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) {
    v.remove_suffix(1);
  }
  return v;
}

// One transfer's state, touched only by the pool thread running it.
struct Transfer {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  Clock::time_point start;
  Clock::time_point head_at;
  unsigned status = 0;
  bool head_final = false;
  bool head_reported = false;
  bool stopped_for_status = false;
  bool stopped_for_size = false;
  std::optional<std::string> retry_after;
  std::string content_type;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new head (after 100 Continue or a proxy's answer) replaces the last.
    const auto space = line.find(' ');
    t.status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        t.status = t.status * 10 + static_cast<unsigned>(line[i] - '0');
      }
    }
    t.retry_after.reset();
    t.content_type.clear();
    t.head_final = false;
    return n;
  }
  if (trim_ows(line).empty()) {
    if (t.status >= 100 && t.status < 200) return n;
    t.head_final = true;
    if (!t.head_reported) {
      t.head_reported = true;
      t.head_at = Clock::now();
      if (t.request->on_head) t.request->on_head(since(t.start));
    }
    if (t.status < 200 || t.status > 299) {
      if (t.request->error_body_limit > 0) return n;
      t.stopped_for_status = true;
      return 0;  // the body of a failed status is not read
    }
    curl_off_t declared = -1;
    if (curl().easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared >= 0 &&
        static_cast<std::uint64_t>(declared) > t.request->max_response_bytes) {
      t.stopped_for_size = true;
      return 0;
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (ascii_iequals(name, "retry-after")) t.retry_after = std::string(value);
  if (ascii_iequals(name, "content-type")) t.content_type = std::string(value);
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.status < 200 || t.status > 299) {
    const std::size_t limit = t.request->error_body_limit;
    if (t.body.size() >= limit) {
      t.stopped_for_status = true;
      return 0;
    }
    t.body.append(data, std::min(n, limit - t.body.size()));
    return n;
  }
  if (t.body.size() + n > t.request->max_response_bytes) {
    t.stopped_for_size = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

}  // namespace

bool header_value_is_safe(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct HttpClient::Pool {
  HttpClientLimits limits;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Pool() {
    if (share != nullptr) curl().share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  HttpOutcome run(const HttpRequest& request) const;
};

Result<HttpClient> HttpClient::create(HttpClientLimits limits) {
  if (curl_library() == nullptr) return fail("Could not create provider connection");
  static const CURLcode global = curl().global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl().easy_strerror(global));
  auto pool = std::make_shared<Pool>();
  pool->limits = limits;
  pool->share = curl().share_init();
  if (pool->share == nullptr) return fail("Could not create provider connection");
  curl().share_setopt(pool->share, CURLSHOPT_LOCKFUNC, &Pool::lock);
  curl().share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
  curl().share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get());
  curl().share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl().share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl().share_setopt(pool->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return HttpClient(std::move(pool));
}

const HttpClientLimits& HttpClient::limits() const { return pool_->limits; }

HttpOutcome HttpClient::Pool::run(const HttpRequest& request) const {
  for (const auto& [name, value] : request.headers) {
    if (!header_value_is_safe(name) || !header_value_is_safe(value)) {
      HttpTransportFailure refused;
      refused.invalid_header = true;
      return refused;
    }
  }
  Transfer t;
  t.request = &request;
  t.easy = curl().easy_init();
  if (t.easy == nullptr) {
    HttpTransportFailure failure;
    failure.connect = true;
    return failure;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    headers = curl().slist_append(headers, line.c_str());
  }
  headers = curl().slist_append(headers, "Expect:");  // no 100-continue round trip
  CURL* e = t.easy;
  curl().easy_setopt(e, CURLOPT_SHARE, share);
  curl().easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl().easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(limits.idle.count()));
  curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (request.method == HttpMethod::post) {
    curl().easy_setopt(e, CURLOPT_POST, 1L);
    curl().easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (request.user_agent) curl().easy_setopt(e, CURLOPT_USERAGENT, request.user_agent->c_str());
  // This libcurl ignores the OpenSSL trust variables by itself; honour them
  // as OpenSSL programs do.
  const auto ca_file = platform::process_variable("SSL_CERT_FILE");
  const auto ca_dir = platform::process_variable("SSL_CERT_DIR");
  if (ca_file && !ca_file->empty()) curl().easy_setopt(e, CURLOPT_CAINFO, ca_file->c_str());
  if (ca_dir && !ca_dir->empty()) curl().easy_setopt(e, CURLOPT_CAPATH, ca_dir->c_str());
  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, &t);
  t.start = Clock::now();
  const CURLcode code = curl().easy_perform(e);
  curl_off_t pretransfer = 0;
  curl().easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  curl().easy_cleanup(e);
  curl().slist_free_all(headers);

  if (t.stopped_for_status) return HttpStatusFailure{t.status, t.retry_after, std::move(t.body)};
  if (t.stopped_for_size) return HttpTooLarge{};
  // A failed status is the answer, also when reading its body broke off.
  const bool failed_status = t.status < 200 || t.status > 299;
  if (t.head_reported && failed_status) return HttpStatusFailure{t.status, t.retry_after, std::move(t.body)};
  if (code != CURLE_OK) {
    HttpTransportFailure failure;
    failure.timeout = code == CURLE_OPERATION_TIMEDOUT;
    failure.connect = !t.head_reported && pretransfer == 0;
    failure.head_received = t.head_reported;
    return failure;
  }
  if (failed_status) return HttpStatusFailure{t.status, t.retry_after, std::move(t.body)};
  HttpAnswer answer;
  answer.status = t.status;
  answer.body = std::move(t.body);
  answer.content_type = std::move(t.content_type);
  answer.head_elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(t.head_at - t.start);
  answer.body_elapsed = since(t.head_at);
  return answer;
}

boost::asio::awaitable<HttpOutcome> HttpClient::post(HttpRequest request) const {
  request.method = HttpMethod::post;
  co_return co_await exchange(std::move(request));
}

boost::asio::awaitable<HttpOutcome> HttpClient::get(HttpRequest request) const {
  request.method = HttpMethod::get;
  request.body.clear();
  co_return co_await exchange(std::move(request));
}

boost::asio::awaitable<HttpOutcome> HttpClient::exchange(HttpRequest request) const {
  auto pool = pool_;
  auto work = [pool, request = std::move(request)] { return pool->run(request); };
  auto outcome = co_await runtime::run_blocking(std::move(work));
  if (!outcome) co_return HttpTransportFailure{};
  co_return std::move(*outcome);
}

}  // namespace vurn::integrations
