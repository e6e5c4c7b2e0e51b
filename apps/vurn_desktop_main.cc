// vurn-desktop: the desktop window.
#include <cstdio>

#include "domain/build_info.h"

int main(int, char**) {
  std::fprintf(stderr,
               "vurn-desktop %.*s: the desktop window is not built yet.\n",
               static_cast<int>(vurn::domain::kPackageVersion.size()),
               vurn::domain::kPackageVersion.data());
  return 1;
}
