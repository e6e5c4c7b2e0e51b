// make_package: a sealed development package made from the build's
// programs and a data directory bound to it, for demonstrations.
//   make_package PACKAGE DATA SERVICE CLI
// PACKAGE and DATA must not exist yet; their folders above must be
// canonical. Prints nothing on success.
#include <cstdio>
#include <string>

#include "support/bound_dataset.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_package PACKAGE DATA SERVICE CLI\n");
    return 2;
  }
  vurn::testing::make_development_package(argv[1], {argv[3], argv[4], std::nullopt});
  auto bound = vurn::testing::make_bound_dataset(argv[2], argv[1]);
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().message().c_str());
    return 1;
  }
  return 0;
}
