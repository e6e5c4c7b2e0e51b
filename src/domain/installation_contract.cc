/*
 * Builds the object that describes this program from build constants and the given role, which is
 * copied in without being checked against a list.
 */
#include "domain/installation_contract.h"

#include "domain/build_info.h"

#ifndef VURN_INSTALLATION_CONTRACT
// Used only when the build defines no value of its own.
#define VURN_INSTALLATION_CONTRACT 0
#endif

namespace vurn::domain {

json::Value installation_contract(std::string_view role) {
  json::Object object;
  object.emplace("product", json::Value(kProduct));
  object.emplace("role", json::Value(role));
  object.emplace("contract", json::Value(std::uint64_t{kContractVersion}));
  // The braces forbid narrowing, so a negative build value fails to compile.
  object.emplace("installation_contract", json::Value(std::uint64_t{VURN_INSTALLATION_CONTRACT}));
  object.emplace("package_version", json::Value(kPackageVersion));
  object.emplace("build_id", json::Value(kBuildId));
  object.emplace("standalone", json::Value(true));
  object.emplace("desktop", json::Value(role == "client"));
  return json::Value(std::move(object));
}

}  // namespace vurn::domain
