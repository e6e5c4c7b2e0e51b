// vurn-service: the background service.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/native/popup.h"
#include "platform/process/core_dumps.h"
#include "service/entry.h"

int main(int argc, char** argv) {
  // Before anything secret is read. Nothing is lost when the system refuses.
  vurn::platform::disable_core_dumps();
  vurn::platform::native::prepare_display_threads();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return vurn::service::service_main(args, stdout, stderr);
}
