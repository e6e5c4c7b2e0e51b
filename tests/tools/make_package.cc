// make_package: a sealed development package made from the build's
// programs and a data directory bound to it, for demonstrations.
//   make_package PACKAGE DATA SERVICE CLI [--unit]
// PACKAGE and DATA must not exist yet; their folders above must be
// canonical. With --unit the binding is a supervised one and its bound user
// unit is written (0600) into the user's unit folder, as an installer
// writes it; its path is printed. Otherwise prints nothing on success.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/installation/binding_checks.h"
#include "platform/installation/bound_task.h"
#include "support/bound_dataset.h"

namespace {

int write_unit(vurn::domain::installation::Binding binding) {
  namespace fs = std::filesystem;
  binding.supervised = true;
  vurn::testing::write_binding_records(binding);
  auto spec = vurn::platform::installation::bound_task_spec(binding);
  auto dir = vurn::platform::installation::user_unit_directory();
  if (!spec || !dir) {
    std::fprintf(stderr, "%s\n", (!spec ? spec.error() : dir.error()).message().c_str());
    return 1;
  }
  // The installer writes the launch record of the installed service too.
  const std::string launch = binding.data_dir + "/control/launch.json";
  vurn::testing::write_file(launch, vurn::domain::installation::launch_spec_text(
                                        vurn::platform::installation::binding_launch_spec(binding)));
  fs::permissions(launch, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(*dir);
  fs::permissions(*dir, fs::perms::owner_all);  // as the installer makes it
  const std::string path = *dir + "/" + vurn::platform::installation::bound_unit_name(*spec);
  vurn::testing::write_file(path, vurn::platform::installation::bound_unit_text(*spec));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  if (auto ok = vurn::platform::installation::add_login_unit(*spec); !ok) {
    std::fprintf(stderr, "%s\n", ok.error().message().c_str());
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool unit = argc == 6 && std::string(argv[5]) == "--unit";
  if (argc != 5 && !unit) {
    std::fprintf(stderr, "usage: make_package PACKAGE DATA SERVICE CLI [--unit]\n");
    return 2;
  }
  vurn::testing::make_development_package(argv[1], {argv[3], argv[4], std::nullopt});
  auto bound = vurn::testing::make_bound_dataset(argv[2], argv[1]);
  if (!bound) {
    std::fprintf(stderr, "%s\n", bound.error().message().c_str());
    return 1;
  }
  return unit ? write_unit(*bound) : 0;
}
