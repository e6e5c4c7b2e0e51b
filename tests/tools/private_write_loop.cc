// Drives private writes from a separate process, for the crash tests:
//   vurn_private_write_loop write DIR BYTES   rewrites DIR/big with BYTES bytes until killed
//   vurn_private_write_loop open DIR          makes one small write in DIR and exits
//   vurn_private_write_loop shell DIR BYTES   rewrites DIR/shell.json through the shell-metadata writer until killed

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/installation/shell_metadata.h"
#include "platform/private_files/private_file.h"

namespace {

using vurn::platform::kPrivateFileBound;
using vurn::platform::read_private_file_in;
using vurn::platform::write_private_file;

int fail_with(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int write_forever(const std::string& dir, std::size_t bytes) {
  const std::string path = dir + "/big";
  for (char fill = 'a';; fill = fill == 'a' ? 'b' : 'a') {
    auto current = read_private_file_in(path, kPrivateFileBound);
    if (!current) return fail_with(current.error().message());
    if (auto ok = write_private_file(path, std::string(bytes, fill), *current); !ok) {
      return fail_with(ok.error().message());
    }
  }
}

// Alternates two contents of one size; each write captures the other.
int write_shell_forever(const std::string& dir, std::size_t bytes) {
  const std::string path = dir + "/shell.json";
  std::string current(bytes, 'a');
  for (;;) {
    std::string next(bytes, current[0] == 'a' ? 'b' : 'a');
    if (auto ok = vurn::platform::installation::write_shell_metadata(path, next, current); !ok) {
      return fail_with(ok.error().message());
    }
    current = std::move(next);
  }
}

int write_once(const std::string& dir) {
  const std::string path = dir + "/opened";
  auto current = read_private_file_in(path, kPrivateFileBound);
  if (!current) return fail_with(current.error().message());
  auto ok = write_private_file(path, "x", *current);
  return ok ? 0 : fail_with(ok.error().message());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 4) return write_forever(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (mode == "open" && argc == 3) return write_once(argv[2]);
  if (mode == "shell" && argc == 4) return write_shell_forever(argv[2], std::strtoull(argv[3], nullptr, 10));
  return fail_with("usage: vurn_private_write_loop write DIR BYTES | open DIR | shell DIR BYTES");
}
