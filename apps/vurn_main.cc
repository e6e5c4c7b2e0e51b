// vurn: the console program.
#include <cstdio>

#include "domain/build_info.h"

int main(int, char**) {
  std::fprintf(stderr, "VURN: the console commands are not built yet (version %.*s)\n",
               static_cast<int>(vurn::domain::kPackageVersion.size()),
               vurn::domain::kPackageVersion.data());
  return 1;
}
