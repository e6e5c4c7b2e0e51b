/*
 * Turns a frame's text into a ControlRequest in two stages. decode_request settles syntax, key
 * names, most value types and the required fields; validate_request then applies the rules on
 * content, such as version, id type and lengths. A decoded request is thus not yet fit to be
 * served. The remaining functions sort methods into classes and build the two response forms
 * around the request's id.
 */
#include "control/request.h"

#include "control/frame_format.h"
#include "domain/json/read_failure.h"
#include "domain/json/text_reader.h"

namespace vurn::control {
namespace {

// Control characters of the C0 and C1 sets: U+0000–U+001F and U+007F–U+009F.
bool has_control_character(std::string_view text) {
  // Bytes 80 to 9F count only after C2. Elsewhere they are continuation bytes of ordinary
  // characters, as in "À" (C3 80).
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080–U+009F are encoded as C2 80 … C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

// Faults in keys or types only clear `ok`, and reading goes on to the end. A later syntax error is
// therefore reported with the reader's text, ahead of the general key message.
Result<ControlRequest> decode_request(std::string_view payload) {
  json::TextReader r(payload, kMaxRequestDepth);
  ControlRequest request;
  bool seen[6] = {};
  try {
    auto c = r.peek_ws();
    if (!c || *c != '{') return fail("Control request is not an object");
    bool ok = true;
    json::read_object(r, [&] {
      bool first = true;
      std::string key;
      while (r.next_key(first, key)) {
        r.parse_colon();
        // Read before the key is judged, so that the reader stands behind the value even when the
        // key is refused.
        json::Value value = r.parse_value();
        static constexpr std::string_view kKeys[] = {"jsonrpc", "id", "method", "params",
                                                     "request_key", "expected_revision"};
        std::size_t index = 0;
        while (index < 6 && kKeys[index] != key) ++index;
        // In {"id":1,"id":2} the second id finds its mark set and the request is refused, so no
        // value silently replaces another.
        if (index == 6 || seen[index]) {
          ok = false;
          continue;
        }
        seen[index] = true;
        switch (index) {
          case 0:
            if (!value.is_string()) ok = false; else request.jsonrpc = value.as_string();
            break;
          // Stored whatever its type; validate_request later admits only integers and strings.
          case 1: request.id = std::move(value); break;
          case 2:
            if (!value.is_string()) ok = false; else request.method = value.as_string();
            break;
          case 3: request.params = std::move(value); break;
          case 4:
            // An explicit null means the same as a missing key, but still counts as seen, so a
            // second request_key is refused.
            if (value.is_string()) request.request_key = value.as_string();
            else if (!value.is_null()) ok = false;
            break;
          default:
            // Takes 5, but refuses -1 and "5".
            if (value.kind() == json::Value::Kind::kUnsigned) request.expected_revision = value.as_unsigned();
            else if (!value.is_null()) ok = false;
            break;
        }
      }
    });
    // Refuses anything but white space after the object.
    r.end();
    if (!ok) return fail("Control request has an unknown, repeated or mistyped key");
  } catch (json::ReadFailure& f) {
    return fail(f.text());
  }
  // Only the first missing field is named, in this order.
  if (!seen[0]) return fail("missing field `jsonrpc`");
  if (!seen[1]) return fail("missing field `id`");
  if (!seen[2]) return fail("missing field `method`");
  return request;
}

bool validate_request_key(std::string_view key) {
  return !key.empty() && key.size() <= 128 && !has_control_character(key);
}

bool validate_request(const ControlRequest& request) {
  if (request.jsonrpc != "2.0") return false;
  const auto kind = request.id.kind();
  if (kind != json::Value::Kind::kUnsigned && kind != json::Value::Kind::kSigned &&
      kind != json::Value::Kind::kString) {
    return false;
  }
  // An empty method passes decoding, since the key is present, and is stopped here.
  if (request.method.empty() || request.method.size() > 128 || has_control_character(request.method)) {
    return false;
  }
  if (!request.params.is_null() && !request.params.is_object()) return false;
  return !request.request_key || validate_request_key(*request.request_key);
}

// Names match exactly, case included; an unknown method is classed as general and not refused
// here.
RequestClass request_class(std::string_view method) {
  static constexpr std::string_view kPriority[] = {"set_muted",      "lock_history",     "service.stop",
                                                   "player_action",  "gui.heartbeat",    "operations.cancel",
                                                   "stop_camera_preview"};
  for (auto name : kPriority) {
    if (method == name) return RequestClass::priority;
  }
  return method == "preview.frame" ? RequestClass::preview_frame : RequestClass::general;
}

json::Value error_response(const json::Value& id, std::string_view code, std::string_view message) {
  json::Object error{{"code", json::Value(code)}, {"message", json::Value(message)}};
  return json::Object{{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}};
}

json::Value result_response(const json::Value& id, json::Value result) {
  // Inserted, not listed: a list's members would be copied, and a result
  // may be a long page.
  json::Object response{{"id", id}, {"jsonrpc", "2.0"}};
  response.emplace("result", std::move(result));
  return json::Value(std::move(response));
}

}  // namespace vurn::control
