#pragma once
// Overwriting of buffers that held plaintext secrets before they are freed.

#include <string>

namespace vurn::platform {

// Zero-fills the whole buffer (its spare capacity included) and empties it.
void secure_wipe(std::string& bytes);

// Wipes the named buffer when the scope ends, on every path.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& bytes) : bytes_(bytes) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { secure_wipe(bytes_); }

 private:
  std::string& bytes_;
};

}  // namespace vurn::platform
