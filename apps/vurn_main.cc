// vurn: the console program.
#include "cli/run.h"
#include "platform/process/core_dumps.h"

int main(int argc, char** argv) {
  // Before anything secret is read. Nothing is lost when the system refuses.
  vurn::platform::disable_core_dumps();
  return vurn::cli::cli_main(argc, argv);
}
