#pragma once
// InstallationTest: the fixture of the installation tests. Each test has a
// temporary folder of its own, owner-only and named by its real path, as the
// installation code asks of the folders it works in; the helpers below make
// the data directory and the package the tests start from.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "domain/error.h"
#include "support/package_fixture.h"
#include "support/temp_dir.h"

namespace vurn::testing {

// "ok", or the error's text.
template <class T>
std::string message(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::permissions(base(), std::filesystem::perms::owner_all); }

  std::string base() const { return std::filesystem::canonical(dir_.path()).string(); }
  std::string data_dir() const { return base() + "/data"; }

  // data_dir() with its control folder, both owner-only.
  void make_data_dir() const {
    namespace fs = std::filesystem;
    fs::create_directories(data_dir() + "/control");
    fs::permissions(data_dir(), fs::perms::owner_all);
    fs::permissions(data_dir() + "/control", fs::perms::owner_all);
  }
  // A sealed development package of stand-in programs at `root`; the
  // programs lie in base()/programs.
  void make_stand_in_package(const std::string& root) const {
    std::filesystem::create_directories(base() + "/programs");
    make_development_package(root, stand_in_programs(base() + "/programs"));
  }

  TempDir dir_;
};

}  // namespace vurn::testing
