// vurn-service: the background service.
#include <cstdio>

#include "domain/build_info.h"

int main(int, char**) {
  std::fprintf(stderr,
               "vurn-service %.*s: the service host is not built yet; "
               "nothing was started.\n",
               static_cast<int>(vurn::domain::kPackageVersion.size()),
               vurn::domain::kPackageVersion.data());
  return 0;
}
