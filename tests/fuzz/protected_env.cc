// The protected form of the environment document: any blob of our own
// protection decodes exactly when its plaintext starts with the header and
// the rest is within the bound, and an encoded document decodes and reads
// back to itself. The first byte picks the case.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_target.h"
#include "platform/protection/data_protection.h"
#include "platform/utf8_scan.h"
#include "storage/config/env_document.h"
#include "storage/config/protected_env.h"

using vurn::fuzz::require;
namespace storage = vurn::storage;
namespace platform = vurn::platform;

namespace {

// A key directory of its own, removed at exit.
struct KeyDirectory {
  std::string path;
  KeyDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vurn-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~KeyDirectory() { std::filesystem::remove_all(path); }
};

const platform::DataProtection& protection() {
  static const KeyDirectory directory;
  static const platform::DataProtection kProtection(directory.path + "/keys");
  return kProtection;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = vurn::fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // Bytes not made by the protection never decode.
      require(!storage::decode_protected_env(protection(), input), "foreign bytes are refused");
      break;
    }
    case 1: {
      auto blob = platform::dpapi_protect(protection(), input, platform::ProtectionMode::protect,
                                          storage::kProtectedEnvBound);
      if (!blob) {
        require(input.empty(), "only the empty input cannot be protected");
        break;
      }
      auto text = storage::decode_protected_env(protection(), *blob);
      const bool framed = input.starts_with(storage::kProtectedEnvHeader) &&
                          input.size() - storage::kProtectedEnvHeader.size() <= storage::kEnvDocumentBound;
      require(text.has_value() == framed, "a plaintext decodes exactly when it is framed");
      if (text) require(*text == input.substr(storage::kProtectedEnvHeader.size()), "the text is kept");
      break;
    }
    case 2: {
      const storage::EnvCodec codec = storage::protected_env_codec(protection());
      auto bytes = storage::encode_env_document(codec, input);
      require(bytes.has_value(), "a small document is encoded");
      auto text = storage::read_env_document(codec, *bytes);
      require(text.has_value() == vurn::platform::is_utf8(input), "a UTF-8 document reads back");
      if (text) require(*text == input, "an encoded document reads back to itself");
      break;
    }
  }
  return 0;
}
