/*
 * Turns a storage error into one log line when its message matches a fixed table of texts, and
 * hands that line to the installed sink or, with none, to standard error. A mutex guards the sink
 * and is held just long enough to replace or copy it. A depth counter kept per thread, raised and
 * lowered by scope objects, leaves the report of nested operations to the outermost one.
 */
#include "platform/private_refusal.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace vurn::platform {
namespace {

constexpr std::string_view kTarget = "vurn::platform::private_file";

struct Refusal {
  std::string_view text;
  std::string_view reason;
};

// The whole message must match: a text reworded where the error is made has to be reworded here
// too, or that refusal goes unreported.
constexpr std::array<Refusal, 6> kRefusals = {{
    {"Private path is a reparse point, hard link or unexpected file type", "link_or_unexpected_type"},
    {"Private file belongs to another Windows user", "other_owner"},
    {"Private storage path contains an unsupported name", "unsupported_name"},
    {"Private storage path must be normalized", "not_normalized"},
    {"Private storage requires an absolute local drive path", "not_absolute"},
    {"Private parent directory is not owner-only and lies outside private storage", "shared_parent"},
}};

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

PrivateRefusalSink& sink() {
  static PrivateRefusalSink instance;
  return instance;
}

// Per thread, so an operation running in one thread does not silence the report of another.
thread_local int scope_depth = 0;

// Control bytes, quotes and backslashes escaped: a refused name may hold any byte.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be escaped
    // as control bytes; UTF-8 names pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
      // Four characters and the terminator: a line feed becomes \x0A, a quote \x22.
      std::array<char, 5> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02X", byte);
      out += escaped.data();
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

void set_private_refusal_sink(PrivateRefusalSink next) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(next);
}

void report_private_refusal(const Error& error, std::string_view path) {
  for (const Refusal& refusal : kRefusals) {
    if (error.message() != refusal.text) continue;
    const std::string line = "PRIVATE_STORAGE_REFUSED; reason=" + std::string(refusal.reason) +
                             " path=" + quoted(path);
    PrivateRefusalSink current;
    {
      std::lock_guard lock(sink_mutex());
      current = sink();
    }
    // Called unlocked: a sink that writes a private log file may report too.
    if (current) {
      current("WARN", kTarget, line);
    } else {
      std::fprintf(stderr, "WARN %.*s %s\n", static_cast<int>(kTarget.size()), kTarget.data(),
                   line.c_str());
    }
    return;
  }
}

PrivateRefusalScope::PrivateRefusalScope() { ++scope_depth; }
PrivateRefusalScope::~PrivateRefusalScope() { --scope_depth; }
bool PrivateRefusalScope::outermost() const { return scope_depth == 1; }

}  // namespace vurn::platform
