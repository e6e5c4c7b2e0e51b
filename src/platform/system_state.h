#pragma once
// SystemState: what the service may know of the user's session before it
// speaks: locked, input idle time, output mute and device, focus, camera
// and microphone use, as one JSON object. A reading never fails: when the
// session cannot be read the object says "locked" true and carries "error".
// Workers take a SystemState so that tests can give them their own.

#include <string>
#include <string_view>

#include "domain/json/value.h"

namespace vurn::platform {

class SystemState {
 public:
  virtual ~SystemState() = default;
  virtual domain::json::Value read() const = 0;
  // The reading's "output_muted" alone, for a worker that needs nothing else.
  virtual bool output_muted() const;
  // Whether a reading now says what the session is. Right after start the
  // session is not learnt yet, and a reading then counts it as locked.
  virtual bool known() const { return true; }
};

// The reading of this machine (the native session entries).
class NativeSystemState final : public SystemState {
 public:
  domain::json::Value read() const override;
  // Answered from the sound server's cached state, without the input and
  // session reads of a whole reading.
  bool output_muted() const override;
  bool known() const override;
};

// The session observer has made its first reading, or was never started
// (then no later reading says more).
bool session_state_known();

// NativeSystemState's reading.
domain::json::Value read_system_state();

// The reading when the native state could not be had.
domain::json::Value unavailable_system_state(std::string error);

// Whether a reading says the session is locked: anything but a JSON false
// under "locked" counts as locked.
bool state_locked(const domain::json::Value& state);
// Whether the member `key` of a reading is the JSON true.
bool state_true(const domain::json::Value& state, std::string_view key);

}  // namespace vurn::platform
